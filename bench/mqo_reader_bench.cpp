// Reading a generated model of a million triangles from disk: the Metasequoia reader against tinyobjloader
// on the same mesh written as .obj.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <tiny_obj_loader.h>
#include <unistd.h>

#include "app/model_loading.hpp"
#include "document/mqo_document_reader.hpp"
#include "kit/core/cores.hpp"
#include "tests/mqo_odd_documents.hpp"

namespace fs = std::filesystem;

namespace {

// Number of objects in the generated model; each one's grid is placed a further 600 units along z
// (k * 600), so the objects do not overlap.
constexpr int kObjects = 10;
constexpr int kGrid = 224;  // quads per side of each object's grid: 10 * 224 * 224 * 2 > one million triangles
// Faces take material (x + y) % kMaterials, so neighbouring quads along a row step through all
// eight materials.
constexpr int kMaterials = 8;

// Shift-JIS bytes: 材質 and 本体 (本 ends in the byte of "{").
const std::string kMaterialName = "\x8D\xDE\x8E\xBF";
const std::string kObjectName = "\x96\x7B\x91\xCC";

// The benchmark model, written once as both a Metasequoia document and an OBJ file from the same
// grid loop, together with the triangle count that a complete read must reproduce; the destructor
// deletes both files.
struct Files {
    fs::path mqo, obj;
    std::size_t mqoBytes = 0, objBytes = 0;
    long triangles = 0;

    // The process id in the stem keeps benchmark processes running at the same time from writing
    // over each other's files in the shared temp directory.
    Files() {
        const fs::path dir = fs::temp_directory_path();
        const std::string stem = "tessaline_bench_" + std::to_string(::getpid());
        mqo = dir / (stem + ".mqo");
        obj = dir / (stem + ".obj");
        write();
    }
    ~Files() {
        fs::remove(mqo);
        fs::remove(obj);
    }

    // Builds both files whole in memory and writes each with a single call: the document uses CRLF
    // line ends and per-object vertex indices, and the OBJ uses LF line ends and file-wide 1-based
    // indices.
    void write() {
        std::string m = "Metasequoia Document\r\nFormat Text Ver 1.1\r\n\r\nScene {\r\n\tpos 0 0 1500\r\n\tlookat 0 0 0\r\n"
                        "\thead -0.5236\r\n\tpich 0.5236\r\n\tamb 0.250 0.250 0.250\r\n}\r\n";
        // The count in the Material header has to equal the number of material lines written below
        // it.
        m += "Material " + std::to_string(kMaterials) + " {\r\n";
        for (int i = 0; i < kMaterials; ++i) {
            // Each name is the Shift-JIS bytes followed by the material's index, so the eight
            // names are distinct.
            m += "\t\"" + kMaterialName + std::to_string(i) + "\" shader(3) col(0.800 0.400 0.200 1.000) dif(0.800) "
                 "amb(0.600) emi(0.000) spc(0.000) power(5.00)\r\n";
        }
        m += "}\r\n";
        std::string o;
        char buf[160];
        // A row of kGrid quads needs kGrid + 1 vertices: 225 per row, 225 * 225 = 50,625 per
        // object, and 224 * 224 * 2 = 100,352 triangles per object, 1,003,520 over ten objects.
        const int side = kGrid + 1;
        // Count of vertices written for earlier objects. The document's V() indices restart at 0
        // in each object, but OBJ indices run across the whole file, so this offset is added to
        // every OBJ index.
        long vertexBase = 0;
        for (int k = 0; k < kObjects; ++k) {
            m += "Object \"" + kObjectName + std::to_string(k) + "\" {\r\n\tdepth 0\r\n\tfolding 0\r\n"
                 "\tscale 1.000000 1.000000 1.000000\r\n\trotation 0.000000 0.000000 0.000000\r\n"
                 "\ttranslation 0.000000 0.000000 0.000000\r\n\tvisible 15\r\n\tlocking 0\r\n\tshading 1\r\n"
                 "\tfacet 59.5\r\n\tcolor 0.898 0.498 0.698\r\n\tcolor_type 0\r\n";
            // The vertex count declared in the header has to match the 225 * 225 vertex lines that
            // follow.
            m += "\tvertex " + std::to_string(side * side) + " {\r\n";
            o += "o object" + std::to_string(k) + "\n";
            for (int y = 0; y < side; ++y) {
                for (int x = 0; x < side; ++x) {
                    // x spans -280 to 280 and z spans 0 to 560 plus the object's offset. The
                    // height (x * y % 17) * 0.25 gives a bumpy surface within [0, 4]: for x = 3, y
                    // = 7, 21 % 17 = 4 and the height is 1.0.
                    const double px = x * 2.5 - 280.0, py = (x * y % 17) * 0.25, pz = y * 2.5 + k * 600.0;
                    std::snprintf(buf, sizeof buf, "\t\t%.4f %.4f %.4f\r\n", px, py, pz);
                    m += buf;
                    // One vt is written per v, so in the faces each corner uses the same number
                    // for its position and its texture coordinate.
                    std::snprintf(buf, sizeof buf, "v %.4f %.4f %.4f\nvt %.3f %.3f\n", px, py, pz,
                                  double(x) / kGrid, double(y) / kGrid);
                    o += buf;
                }
            }
            // The face count in the header is two triangles per quad: 224 * 224 * 2 = 100,352.
            m += "\t}\r\n\tface " + std::to_string(kGrid * kGrid * 2) + " {\r\n";
            for (int y = 0; y < kGrid; ++y) {
                for (int x = 0; x < kGrid; ++x) {
                    // Quad corners: a is the vertex at (x, y), b the one to its right, c the one a
                    // row below, d diagonal to a. For x = 0, y = 1: a = 225, b = 226, c = 450, d =
                    // 451.
                    const int a = y * side + x, b = a + 1, c = a + side, d = c + 1;
                    const double u0 = double(x) / kGrid, u1 = double(x + 1) / kGrid;
                    const double v0 = double(y) / kGrid, v1 = double(y + 1) / kGrid;
                    const int material = (x + y) % kMaterials;
                    if (x == 0) o += "usemtl mat" + std::to_string(material) + "\n";
                    // The quad is split into triangles (a, c, b) and (b, c, d), each followed by
                    // the UV of each corner in the same order. a gets (u0, v0), c gets (u0, v1), b
                    // gets (u1, v0) and d gets (u1, v1).
                    std::snprintf(buf, sizeof buf, "\t\t3 V(%d %d %d) M(%d) UV(%.3f %.3f %.3f %.3f %.3f %.3f)\r\n", a,
                                  c, b, material, u0, v0, u0, v1, u1, v0);
                    m += buf;
                    std::snprintf(buf, sizeof buf, "\t\t3 V(%d %d %d) M(%d) UV(%.3f %.3f %.3f %.3f %.3f %.3f)\r\n", b,
                                  c, d, material, u1, v0, u0, v1, u1, v1);
                    m += buf;
                    // The + 1 turns the grid index into OBJ's 1-based numbering. For object 1,
                    // corner a = 0 becomes 50,625 + 0 + 1 = 50,626.
                    const long A = vertexBase + a + 1, B = vertexBase + b + 1, C = vertexBase + c + 1,
                               D = vertexBase + d + 1;
                    std::snprintf(buf, sizeof buf, "f %ld/%ld %ld/%ld %ld/%ld\nf %ld/%ld %ld/%ld %ld/%ld\n", A, A, C,
                                  C, B, B, B, B, C, C, D, D);
                    o += buf;
                    // Both files hold the same triangles, and readMqo's face count is checked
                    // against this total.
                    triangles += 2;
                }
            }
            // Closes the object's face block and then the object itself.
            m += "\t}\r\n}\r\n";
            // Advances the OBJ offset by this object's 50,625 vertices.
            vertexBase += side * side;
        }
        m += "Eof\r\n";
        // Binary mode writes the CRLF line ends and the Shift-JIS name bytes exactly as built,
        // with no newline translation.
        std::ofstream(mqo, std::ios::binary).write(m.data(), static_cast<std::streamsize>(m.size()));
        std::ofstream(obj, std::ios::binary).write(o.data(), static_cast<std::streamsize>(o.size()));
        // These sizes feed the throughput and file_MB figures that report() sets.
        mqoBytes = m.size();
        objBytes = o.size();
    }
};

// The function-local static writes the files the first time any benchmark asks for them. Every
// later benchmark shares them, and the destructor runs at program exit.
const Files& files() {
    static const Files f;
    return f;
}

// Peak resident memory since the last reset, in MiB.
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
// Reads /proc/self/status one token at a time. When a token equals the field name (colon
// included), the next token is its value in kB, returned in MiB. If the field is never found, the
// result is 0.
double statusMiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == field) {
            double kib = 0;
            status >> kib;
            return kib / 1024.0;
        }
        // Skips the rest of the line so the next token read is the key of the following line.
        status.ignore(4096, '\n');
    }
    return 0;
}
// VmHWM is the peak resident size; writing "5" to clear_refs above sets it back to the current
// resident size.
double peakMemoryMiB() { return statusMiB("VmHWM:"); }

// Bytes per iteration times iterations gives the byte throughput. triangles/s is a rate counter,
// so the library divides triangles times iterations by elapsed time.
void report(benchmark::State& state, std::size_t bytes, long triangles, double peak) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["file_MB"] = double(bytes) / 1e6;
    state.counters["triangles/s"] =
        benchmark::Counter(double(triangles) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_MiB"] = peak;
}

// Returns the total face count of all objects. Every face in the generated document is a triangle,
// so this equals f.triangles on a complete read; -1 means readMqoDocument failed.
long readMqo(const Files& f, const MqoThreading& threading) {
    MqoDocument document;
    s3d::TextReader reader(s3d::fromUtf8(f.mqo.string()));
    if (!readMqoDocument(reader, document, threading)) return -1;
    long triangles = 0;
    for (const MqoObject& object : document.objects) triangles += static_cast<long>(object.faces.size());
    // Keeps the compiler from discarding the parsed document as unused.
    benchmark::DoNotOptimize(document);
    return triangles;
}

// The nullptr is the material base directory and false turns off triangulation, since every face
// in the file already has three corners.
bool loadObj(const Files& f) {
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    const bool loaded = tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, f.obj.string().c_str(), nullptr, false);
    benchmark::DoNotOptimize(attrib);
    return loaded;
}

// Argument: the reader's threads, 0 for every usable core.
void BM_ReadMqoDocument(benchmark::State& state) {
    const Files& f = files();
    // An argument of 0 resolves to every usable core: Arg(2) gives two threads, Arg(0) gives
    // s3d::usableCores().
    const MqoThreading threading{state.range(0) > 0 ? unsigned(state.range(0)) : s3d::usableCores()};
    double peak = 0;
    for (auto _ : state) {
        // Resetting before each read makes the peak describe this iteration instead of an earlier
        // one; the peak still includes whatever was resident before the read.
        resetPeakMemory();
        // A short or failed read marks the run as an error instead of reporting a time for a
        // partial document.
        if (readMqo(f, threading) != f.triangles) state.SkipWithError("the document did not read whole");
        peak = std::max(peak, peakMemoryMiB());
    }
    report(state, f.mqoBytes, f.triangles, peak);
    // Records the resolved thread count, so the Arg(0) run shows the actual number of cores.
    state.counters["threads"] = threading.threads;
}

void BM_TinyObjLoader(benchmark::State& state) {
    const Files& f = files();
    double peak = 0;
    for (auto _ : state) {
        resetPeakMemory();
        if (!loadObj(f)) state.SkipWithError("the obj did not load");
        peak = std::max(peak, peakMemoryMiB());
    }
    // Throughput is measured against the OBJ file's own size, which differs from the document's.
    report(state, f.objBytes, f.triangles, peak);
}

// The reader and tinyobjloader taking turns on the same mesh, in one run: the ratio of their triangles per second
// is the figure that matters, whatever else the machine is doing. Argument: the reader's threads, 0 for every
// usable core.
void BM_ReaderOverTinyObj(benchmark::State& state) {
    const Files& f = files();
    const MqoThreading threading{state.range(0) > 0 ? unsigned(state.range(0)) : s3d::usableCores()};
    using Clock = std::chrono::steady_clock;
    double mqoSeconds = 0, objSeconds = 0;
    for (auto _ : state) {
        // The two loaders run back to back in each iteration, so both meet the same load on the
        // machine.
        const auto t0 = Clock::now();
        if (readMqo(f, threading) != f.triangles) state.SkipWithError("the document did not read whole");
        const auto t1 = Clock::now();
        if (!loadObj(f)) state.SkipWithError("the obj did not load");
        const auto t2 = Clock::now();
        mqoSeconds += std::chrono::duration<double>(t1 - t0).count();
        objSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["mqo_ms"] = mqoSeconds / n * 1e3;
    state.counters["tinyobj_ms"] = objSeconds / n * 1e3;
    // Above 1 means the reader is faster: with tinyobj at 600 ms and the reader at 200 ms, the
    // ratio is 3.
    state.counters["ratio"] = objSeconds / mqoSeconds;
    state.counters["threads"] = threading.threads;
}

// The line groups of the document, built as a load builds them (on every usable core), beside its one-thread read,
// taking turns in one run: the load's two steps.
void BM_EdgesOverOneThreadRead(benchmark::State& state) {
    const Files& f = files();
    using Clock = std::chrono::steady_clock;
    double readSeconds = 0, edgeSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        MqoDocument document;
        s3d::TextReader reader(s3d::fromUtf8(f.mqo.string()));
        // The read is held to one thread, while appendDocumentLines below runs with its default
        // threading.
        if (!readMqoDocument(reader, document, MqoThreading{1})) state.SkipWithError("the document did not read");
        const auto t1 = Clock::now();
        // The groups are built fresh in each iteration, so the edge time includes their
        // allocation.
        s3d::Array<LineGroup> groups;
        appendDocumentLines(document, groups);
        benchmark::DoNotOptimize(groups);
        const auto t2 = Clock::now();
        readSeconds += std::chrono::duration<double>(t1 - t0).count();
        edgeSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["read_ms"] = readSeconds / n * 1e3;
    state.counters["edges_ms"] = edgeSeconds / n * 1e3;
    // The edge step as a fraction of the read: 0.5 means edges take half as long as the read.
    state.counters["ratio"] = edgeSeconds / readSeconds;
    // Reports the core count available to the edge step.
    state.counters["edge_threads"] = s3d::usableCores();
}

// The edge step of model loading on the document read above: its time beside the read's. Argument: its threads,
// 0 for every usable core.
void BM_DocumentEdges(benchmark::State& state) {
    const unsigned threads = state.range(0) > 0 ? unsigned(state.range(0)) : s3d::usableCores();
    // The document is read once, before the timed loop, so only the edge step is measured.
    MqoDocument document;
    s3d::TextReader reader(s3d::fromUtf8(files().mqo.string()));
    if (!readMqoDocument(reader, document)) state.SkipWithError("the document did not read");
    std::size_t edges = 0;
    for (auto _ : state) {
        s3d::Array<LineGroup> groups;
        appendDocumentLines(document, groups, threads);
        // Reset in each iteration, so the counter reports the edges of one pass, not a running
        // total.
        edges = 0;
        for (const LineGroup& group : groups) edges += group.lines.size();
        benchmark::DoNotOptimize(groups);
    }
    state.counters["edges"] = double(edges);
    // Edges of one pass times iterations, divided by elapsed time by the library.
    state.counters["edges/s"] = benchmark::Counter(double(edges) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["threads"] = threads;
}

// Many materials and as many objects, each object one triangle of its own material: the walk must not visit
// every group for every object.
void BM_DocumentEdgesManyMaterials(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    MqoDocument document;
    // One material per object: object i's single face uses material i.
    document.materials.resize(count);
    document.objects.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        MqoObject& object = document.objects[i];
        // Each object's triangle sits at z = i, so the objects are not identical.
        object.vertices = {{0, 0, double(i)}, {1, 0, double(i)}, {0, 1, double(i)}};
        object.faces.resize(1);
        object.faces[0].V = {0, 1, 2};
        object.faces[0].M = static_cast<std::int32_t>(i);
    }
    for (auto _ : state) {
        s3d::Array<LineGroup> groups;
        appendDocumentLines(document, groups);
        // Expects one group per material, with three edges in the last one. With count = 10,000
        // that means 10,000 groups, and the last group holds the three edges of triangle 9,999.
        if (groups.size() != count || groups.back().lines.size() != 3) state.SkipWithError("wrong lines");
        benchmark::DoNotOptimize(groups);
    }
    // Each one-triangle object contributes three edges.
    state.counters["edges"] = double(3 * count);
}

// Documents of odd shape as a load meets them: the read, then the line groups. Their memory is what the load adds
// to what the program held before; the budget a user may expect is 64 MiB and twice the file.
struct OddCase {
    // Must match the name of one of the makers that mqoOddDocumentMakers returns.
    const char* name;
    // Size passed to the makers; kOddCases gives it as a shift, e.g. 28 << 20 = 29,360,128.
    std::size_t lines;
};
// Each case is registered twice below: once with one thread and once with every usable core.
constexpr OddCase kOddCases[] = {
    {"empty lines in a vertex block", std::size_t{28} << 20},
    {"empty lines in a face block", std::size_t{28} << 20},
    {"blank lines in an object", std::size_t{4} << 20},
    {"a long vertex line", std::size_t{25} << 20},
    {"a long face line", std::size_t{25} << 20},
    {"a vertex block longer than its count", std::size_t{8300} << 10},
    {"a vertex block that never closes", std::size_t{8} << 20},
};

// Builds the named odd document, writes it to a temp file, then times one read followed by the
// line-group step. It also measures how far peak memory rose above the resident size taken just
// before the load.
void BM_LoadOddDocument(benchmark::State& state, const OddCase& odd, unsigned threads) {
    std::string bytes;
    for (const MqoOddMaker& maker : mqoOddDocumentMakers(odd.lines)) {
        // Only the maker whose name matches is run; if none matches, bytes stays empty and an
        // empty file is written.
        if (maker.name == odd.name) bytes = maker.make().bytes;
    }
    const fs::path path = fs::temp_directory_path() / ("tessaline_odd_" + std::to_string(::getpid()) + ".mqo");
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const double fileMiB = double(bytes.size()) / (1 << 20);
    bytes = {};
    using Clock = std::chrono::steady_clock;
    double readSeconds = 0, edgeSeconds = 0, over = 0;
    std::size_t records = 0;
    for (auto _ : state) {
        // The resident size before the load, taken before the peak is reset, is the base for the
        // memory the load adds.
        const double before = statusMiB("VmRSS:");
        resetPeakMemory();
        const auto t0 = Clock::now();
        MqoDocument document;
        s3d::TextReader reader(s3d::fromUtf8(path.string()));
        if (!readMqoDocument(reader, document, MqoThreading{threads})) state.SkipWithError("the document did not read");
        const auto t1 = Clock::now();
        s3d::Array<LineGroup> groups;
        appendDocumentLines(document, groups, threads);
        const auto t2 = Clock::now();
        // The peak minus the size before the load is what the read and the edge step together
        // added.
        over = std::max(over, peakMemoryMiB() - before);
        records = 0;
        // Counts vertices plus faces from the last iteration's document, to show how much of the
        // odd document was kept.
        for (const MqoObject& object : document.objects) records += object.vertices.size() + object.faces.size();
        readSeconds += std::chrono::duration<double>(t1 - t0).count();
        edgeSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    fs::remove(path);
    const double n = static_cast<double>(state.iterations());
    state.counters["read_ms"] = readSeconds / n * 1e3;
    state.counters["edges_ms"] = edgeSeconds / n * 1e3;
    state.counters["file_MiB"] = fileMiB;
    state.counters["added_MiB"] = over;
    // 64 MiB plus twice the file: for a 100 MiB file, 264 MiB.
    state.counters["budget_MiB"] = 64 + 2 * fileMiB;
    state.counters["records"] = double(records);
    state.counters["threads"] = threads;
}

// Runs during static initialisation, before BENCHMARK_MAIN parses the command line, so the 14
// benchmarks (seven cases times two thread counts) can be selected by filter. Spaces in the names
// become underscores. On a one-core machine both registrations of a case use one thread.
const bool kOddRegistered = [] {
    for (const OddCase& odd : kOddCases) {
        for (const unsigned threads : {1u, s3d::usableCores()}) {
            std::string name = std::string("BM_LoadOddDocument/") + odd.name + "/threads:" + std::to_string(threads);
            std::replace(name.begin(), name.end(), ' ', '_');
            // Extra arguments to RegisterBenchmark are passed through to BM_LoadOddDocument on
            // each run. Each case does a single iteration, because its documents run to tens of
            // megabytes.
            benchmark::RegisterBenchmark(name.c_str(), BM_LoadOddDocument, odd, threads)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
    }
    return true;
}();

// Arg(0) stands for every usable core, which counts as one, two, or all.
BENCHMARK(BM_ReadMqoDocument)->Unit(benchmark::kMillisecond)->Iterations(5)->ArgName("threads")->Arg(1)->Arg(2)->Arg(0);
BENCHMARK(BM_DocumentEdges)->Unit(benchmark::kMillisecond)->Iterations(5)->ArgName("threads")->Arg(1)->Arg(2)->Arg(0);
// No iteration count is fixed, so the library chooses how many runs each size gets.
BENCHMARK(BM_DocumentEdgesManyMaterials)->Unit(benchmark::kMillisecond)->Arg(10000)->Arg(30000)->Arg(100000);
BENCHMARK(BM_TinyObjLoader)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReaderOverTinyObj)->Unit(benchmark::kMillisecond)->Iterations(5)->ArgName("threads")->Arg(1)->Arg(0);
BENCHMARK(BM_EdgesOverOneThreadRead)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// Supplies main, which runs the benchmarks registered above, the odd cases included.
BENCHMARK_MAIN();
