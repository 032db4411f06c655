#include "document/mqo_chunks.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "document/mqo_blocks.hpp"
#include "document/mqo_items.hpp"
#include "document/mqo_numbers.hpp"
#include "document/mqo_tokens.hpp"
#include "kit/core/large_array.hpp"
#include "kit/core/string_helpers.hpp"

using s3d::String;
using s3d::StringView;
using s3d::TextReader;

namespace {

// Sets the coordinates that tokens `first` to `first + 2` of the line give; the number set (x first) is returned.
std::size_t setCoordinates(s3d::Point3D& point, StringView line, std::size_t first) {
    const MqoTokens t = splitTokens(s3d::trimView(line));
    if (t.count > first) point.x = toDouble(t.token[first]);
    if (t.count > first + 1) point.y = toDouble(t.token[first + 1]);
    if (t.count > first + 2) point.z = toDouble(t.token[first + 2]);
    return t.count > first ? std::min<std::size_t>(t.count - first, 3) : 0;
}

s3d::ColorRGBA colorFromTokens(const MqoTokens& t) {
    return {toDouble(t.token[1]), toDouble(t.token[2]), toDouble(t.token[3]), 1.0};
}

// The lights of a "dirlights" block: one light, whatever number of sub-blocks the block holds.
bool readLightBlock(TextReader& reader, MqoScene& scene, StringView& line) {
    MqoLight light;
    while (reader.readLineView(line)) {
        const StringView trimmed = s3d::trimView(line);
        if (closesByAnyBrace(trimmed)) {
            scene.dirlights.push_back(light);
            return false;
        }
        if (!opensBlock(trimmed)) continue;
        for (;;) {
            if (!reader.readLineView(line)) return true;
            const StringView inner = s3d::trimView(line);
            if (closesByAnyBrace(inner)) break;
            const MqoTokens t = splitTokens(inner);
            if (t.count < 4) continue;
            if (t.keyIs(u"dir")) light.dir = {toDouble(t.token[1]), toDouble(t.token[2]), toDouble(t.token[3])};
            else if (t.keyIs(u"color")) light.color = colorFromTokens(t);
        }
    }
    return true;
}

// The count on a block's opening line decides nothing (every line up to the closing one counts), but when it is
// right, reserving it spares the array its regrowth. Room that no line fills is never touched, so a wrong count
// costs address space only, and the cap keeps a false huge count to a bounded stretch of it.
template <class T>
void reserveStated(s3d::Array<T>& array, const MqoTokens& opening) {
    constexpr std::int32_t kCap = 1 << 22;
    if (opening.count < 2) return;
    const std::int32_t stated = toInt32(opening.token[1]);
    if (stated > 0) s3d::reserveLarge(array, array.size() + static_cast<std::size_t>(std::min(stated, kCap)));
}

// What a false count reserved is given back; the room that doubling leaves is kept, since copying the array
// to trim it would double its peak.
template <class T>
void releaseUnused(s3d::Array<T>& array) {
    if (array.capacity() > 2 * array.size() + 16) array.shrink_to_fit();
}

// Room for a batch of a block's lines at the end of the array. A block longer than its count grows with its
// batches; its room is then guessed from the lines per code unit of this batch, as if the block ran to the end of
// the file, so that a long block moves once or twice instead of at every doubling. The guess is held to eight times
// the lines so far, so that a batch of empty lines early in a large file reserves no more than its records could
// fill; room that no line fills is never touched.
template <class T>
T* appendBatch(s3d::Array<T>& array, std::span<const MqoLineJob> jobs, std::size_t lines, const TextReader& reader,
               MqoBlockWorkers& workers) {
    const std::size_t needed = array.size() + lines;
    if (needed > array.capacity()) {
        std::size_t units = 0;
        for (const MqoLineJob& job : jobs) units += job.text.size();
        const std::size_t rest = reader.unitsLeft() - std::min(units, reader.unitsLeft());
        // An eighth more, so that a tail a little denser than the batch does not move the array at its end; no
        // line is shorter than a unit.
        const double guess = double(needed) + double(rest) * double(lines) / double(std::max<std::size_t>(units, 1));
        const double room = std::min({guess * 1.125, double(needed + rest), 8.0 * double(needed)});
        // The elements moving over are touched here, the batch's room by appendTouched.
        s3d::reserveLarge(array, std::max({needed, 2 * array.capacity(), static_cast<std::size_t>(room)}), &workers,
                          array.size());
    }
    return s3d::appendTouched(array, lines, workers);
}

// Every line before the closing one adds a copy of the working point, which keeps the coordinates a short
// line does not give. A job starts without knowing the working point: each coordinate of its lines before the
// first that sets it is filled in afterwards, in order, from the job before.
bool readVertexBlock(TextReader& reader, MqoObject& object, const MqoTokens& opening, MqoBlockWorkers& workers) {
    reserveStated(object.vertices, opening);
    s3d::Point3D point;
    std::vector<std::array<std::size_t, 3>> firstSet;  // of each job: the batch's first line that sets x, y, z
    const bool stop = readBlockBatches(reader, workers, [&](std::span<const MqoLineJob> jobs, std::size_t lines) {
        s3d::Point3D* const out = appendBatch(object.vertices, jobs, lines, reader, workers);
        firstSet.resize(jobs.size());
        workers.run(jobs.size(), [&](std::size_t k) {
            s3d::Point3D own;
            std::array<std::size_t, 3> first{lines, lines, lines};
            forEachJobLine(jobs[k], [&](StringView trimmed, std::size_t i) {
                const std::size_t set = setCoordinates(own, trimmed, 0);
                for (std::size_t c = 0; c < set; ++c) first[c] = std::min(first[c], i);
                out[i] = own;
            });
            firstSet[k] = first;
        });
        double s3d::Point3D::*const coordinate[] = {&s3d::Point3D::x, &s3d::Point3D::y, &s3d::Point3D::z};
        for (std::size_t k = 0; k < jobs.size(); ++k) {
            const std::size_t begin = jobs[k].first, end = begin + jobs[k].count;
            if (begin == end) continue;
            for (std::size_t c = 0; c < 3; ++c) {
                for (std::size_t i = begin; i < std::min(firstSet[k][c], end); ++i) out[i].*coordinate[c] = point.*coordinate[c];
            }
            point = out[end - 1];
        }
    });
    releaseUnused(object.vertices);
    return stop;
}

// The texture pairs and CRS values of a job's faces, gathered before the job takes their room in the object's
// arena; kept by each thread, so that steady reading allocates nothing for them.
struct FaceValueScratch {
    std::vector<s3d::Point2D> uv;
    std::vector<double> crs;
};

// `capacity` faces are expected in all, with as many values a face as this job's.
void readFaceJob(const MqoLineJob& job, MqoFace* out, std::size_t capacity, MqoValueArena& arena, std::mutex& arenaLock) {
    constexpr std::size_t kKeptBytes = std::size_t{1} << 20;
    thread_local FaceValueScratch scratch;
    scratch.uv.clear();
    scratch.crs.clear();
    // A job that throws leaves faces that count values they were never given; the object they are in is then
    // dropped with the read.
    forEachJobLine(job, [&](StringView trimmed, std::size_t i) { readFaceLine(trimmed, {out[i], scratch.uv, scratch.crs}); });
    const std::size_t bytes = scratch.uv.size() * sizeof(s3d::Point2D) + scratch.crs.size() * sizeof(double);
    if (bytes > 0) {
        void* room;
        {
            const std::lock_guard lock(arenaLock);
            room = arena.allocate(bytes, static_cast<std::size_t>(double(bytes) / double(job.count) * double(capacity)));
        }
        placeFaceValues(std::span(out + job.first, job.count), scratch.uv, scratch.crs, room);
    }
    if (scratch.uv.capacity() * sizeof(s3d::Point2D) + scratch.crs.capacity() * sizeof(double) > kKeptBytes) scratch = {};
}

// The faces' values move to room of their own size when the arena holds far more, as releaseUnused does for the
// faces themselves.
void releaseUnusedValues(MqoObject& object) {
    if (!object.faceValues.mostlyUnused()) return;
    std::size_t bytes = 0;
    for (const MqoFace& face : object.faces) bytes += face.UV.size() * sizeof(s3d::Point2D) + face.CRS.size() * sizeof(double);
    MqoValueArena exact;
    auto* at = static_cast<unsigned char*>(exact.allocate(bytes));
    const auto move = [&](auto& values) {
        using T = std::remove_reference_t<decltype(values[0])>;
        if (values.empty()) return;
        const std::size_t n = values.size();
        values.borrow(static_cast<T*>(std::memcpy(at, values.data(), n * sizeof(T))), n);
        at += n * sizeof(T);
    };
    for (MqoFace& face : object.faces) {
        move(face.UV);
        move(face.CRS);
    }
    object.faceValues = std::move(exact);
}

bool readFaceBlock(TextReader& reader, MqoObject& object, const MqoTokens& opening, MqoBlockWorkers& workers) {
    reserveStated(object.faces, opening);
    std::mutex arenaLock;
    const bool stop = readBlockBatches(reader, workers, [&](std::span<const MqoLineJob> jobs, std::size_t lines) {
        MqoFace* const out = appendBatch(object.faces, jobs, lines, reader, workers);
        const std::size_t capacity = object.faces.capacity();
        workers.run(jobs.size(), [&](std::size_t k) { readFaceJob(jobs[k], out, capacity, object.faceValues, arenaLock); });
    });
    releaseUnused(object.faces);
    releaseUnusedValues(object);
    return stop;
}

// The entry of a "material" line, up to its closing line.
bool readMaterialExEntry(TextReader& reader, MqoMaterialEx& entry, StringView& line) {
    while (reader.readLineView(line)) {
        const StringView trimmed = s3d::trimView(line);
        if (closesByLeadingBrace(trimmed)) return false;
        if (s3d::hasPrefix(trimmed, u"shadertype")) {
            if (const auto text = quotedText(trimmed)) entry.shaderType = *text;
        } else if (s3d::hasPrefix(trimmed, u"shadername")) {
            if (const auto text = quotedText(trimmed)) entry.shaderName = *text;
        } else if (s3d::hasPrefix(trimmed, u"shaderparam")) {
            for (;;) {
                if (!reader.readLineView(line)) return true;
                const StringView inner = s3d::trimView(line);
                if (closesByLeadingBrace(inner)) break;
                const MqoTokens t = splitTokens(inner);
                if (t.count < 3) continue;
                if (s3d::hasPrefix(inner, u"Toon")) entry.toon = toInt32(t.token[2]);
                else if (s3d::hasPrefix(inner, u"Edge")) entry.edge = toInt32(t.token[2]);
            }
        } else if (s3d::hasPrefix(trimmed, u"shadermappingparam")) {
            if (skipBlock(reader)) return true;
        }
    }
    return true;
}

}  // namespace

bool readThumbnailChunk(TextReader& reader, MqoDocument& document) {
    MqoThumbnail thumbnail;
    StringView line;
    while (reader.readLineView(line)) {
        if (closesByAnyBrace(line)) {
            document.thumbnail = std::move(thumbnail);
            return false;
        }
        thumbnail.lines.emplace_back(line);
    }
    return true;
}

bool readMaterialChunk(TextReader& reader, MqoDocument& document) {
    StringView line;
    return readBlockLines(reader, line, [&](StringView trimmed) { document.materials.push_back(parseMaterialLine(trimmed)); });
}

s3d::Point3D& parsePoint3D(s3d::Point3D& point, StringView line) {
    setCoordinates(point, line, 0);
    return point;
}

s3d::Point3D& parseKeyedPoint3D(s3d::Point3D& point, StringView line) {
    setCoordinates(point, line, 1);
    return point;
}

bool readSceneChunk(TextReader& reader, MqoDocument& document) {
    MqoScene& scene = document.scene;
    StringView line;
    while (reader.readLineView(line)) {
        const StringView trimmed = s3d::trimView(line);
        if (closesByAnyBrace(trimmed)) return false;
        const MqoTokens t = splitTokens(trimmed);
        if (t.count < 2) continue;
        if (t.keyIs(u"dirlights")) {
            if (readLightBlock(reader, scene, line)) return true;
        } else if (t.keyIs(u"head")) {
            scene.head = toDouble(t.token[1]);
        } else if (t.keyIs(u"ortho")) {
            scene.ortho = toInt32(t.token[1]);
        } else if (t.keyIs(u"zoom2")) {
            scene.zoom2 = toDouble(t.token[1]);
        } else if (t.keyIs(u"amb") && t.count >= 4) {
            scene.amb = colorFromTokens(t);
        }
    }
    return true;
}

bool readObjectChunk(TextReader& reader, MqoObject& object, MqoBlockWorkers& workers) {
    StringView line;
    while (reader.readLineView(line)) {
        const StringView trimmed = s3d::trimView(line);
        if (closesByAnyBrace(trimmed)) return false;
        if (lineContains(trimmed, u"BVertex ")) return true;
        const MqoTokens t = splitTokens(trimmed);
        if (t.count == 0) continue;
        const StringView key = t.token[0];
        const auto integer = [&](std::int32_t& field) {
            if (t.count >= 2) field = toInt32(t.token[1]);
        };
        const auto triple = [&](s3d::Point3D& field) {
            if (t.count >= 4) parseKeyedPoint3D(field, trimmed);
        };
        bool stop = false;
        if (key == u"uid") integer(object.uid);
        else if (key == u"depth") integer(object.depth);
        else if (key == u"folding") integer(object.folding);
        else if (key == u"scale") triple(object.scale);
        else if (key == u"rotation") triple(object.rotation);
        else if (key == u"translation") triple(object.translation);
        else if (key == u"visible") integer(object.visible);
        else if (key == u"locking") integer(object.locking);
        else if (key == u"shading") integer(object.shading);
        else if (key == u"facet") {
            if (t.count >= 2) object.facet = toDouble(t.token[1]);
        } else if (key == u"color") {
            if (t.count >= 4) {
                s3d::Point3D rgb;
                object.color = colorFromPoint3D(parseKeyedPoint3D(rgb, trimmed));
            }
        } else if (key == u"color_type") integer(object.color_type);
        else if (key == u"vertex") stop = readVertexBlock(reader, object, t, workers);
        else if (key == u"vertexattr") stop = skipBlock(reader);
        else if (key == u"face") stop = readFaceBlock(reader, object, t, workers);
        else if (opensBlock(trimmed)) stop = skipBlock(reader);
        if (stop) return true;
    }
    return true;
}

bool readMaterialExChunk(TextReader& reader, MqoDocument& document) {
    StringView line;
    while (reader.readLineView(line)) {
        const StringView trimmed = s3d::trimView(line);
        if (closesByLeadingBrace(trimmed)) return false;
        if (!s3d::hasPrefix(trimmed, u"material")) continue;
        const MqoTokens t = splitTokens(trimmed);
        if (t.count < 2) continue;
        MqoMaterialEx entry;
        entry.materialIndex = toInt32(t.token[1]);
        const bool stop = readMaterialExEntry(reader, entry, line);
        document.materialExs.push_back(entry);
        if (stop) return true;
    }
    return true;
}
