/*
 * Reads a document by checking its first line, passing over the format line, and handing each
 * later line that begins a known chunk to that chunk's reader. Each reader returns true when the
 * lines ran out inside its chunk, and that ends the reading. Material extension entries are then
 * attached to the materials they index.
 */
#include "document/mqo_document_reader.hpp"

#include "document/mqo_blocks.hpp"
#include "document/mqo_chunks.hpp"
#include "document/mqo_tokens.hpp"
#include "kit/core/string_helpers.hpp"

using s3d::StringView;
using s3d::TextReader;

namespace {

// An object reaches the document only when its chunk closed; one that is cut short, or stopped at
// a "BVertex " line, is dropped.
bool readObject(TextReader& reader, MqoDocument& document, StringView openingLine, MqoBlockWorkers& workers) {
    MqoObject object;
    if (const auto name = quotedText(openingLine)) object.name = *name;
    if (readObjectChunk(reader, object, workers)) return true;
    document.objects.push_back(std::move(object));
    return false;
}

bool readChunks(TextReader& reader, MqoDocument& document, MqoBlockWorkers& workers) {
    StringView line;
    if (!reader.readLineView(line) || line != u"Metasequoia Document") return false;
    reader.readLineView(line);  // the format line is not read
    while (reader.readLineView(line)) {
        bool stop = false;
        if (s3d::hasPrefix(line, u"Eof")) break;
        // The space in "Material " keeps "MaterialEx" lines away from the material reader.
        if (s3d::hasPrefix(line, u"Thumbnail")) stop = readThumbnailChunk(reader, document);
        else if (s3d::hasPrefix(line, u"Scene")) stop = readSceneChunk(reader, document);
        else if (s3d::hasPrefix(line, u"BackImage")) stop = skipBlock(reader);
        else if (s3d::hasPrefix(line, u"Material ")) stop = readMaterialChunk(reader, document);
        else if (s3d::hasPrefix(line, u"MaterialEx")) stop = readMaterialExChunk(reader, document);
        else if (s3d::hasPrefix(line, u"Object")) stop = readObject(reader, document, line, workers);
        else if (s3d::hasPrefix(line, u"Blob")) stop = skipBlock(reader);
        else if (opensBlock(line)) stop = skipBlock(reader);
        if (stop) break;
    }

    const std::size_t count = document.materials.size();
    for (const MqoMaterialEx& entry : document.materialExs) {
        // An index outside the materials, such as 3 when three materials were read, or -1, is
        // passed over.
        if (entry.materialIndex >= 0 && static_cast<std::size_t>(entry.materialIndex) < count) {
            document.materials[static_cast<std::size_t>(entry.materialIndex)].ex = entry;
        }
    }
    return true;
}

}  // namespace

bool readMqoDocument(TextReader& reader, MqoDocument& document, MqoBlockWorkers& workers) {
    try {
        return readChunks(reader, document, workers);
    } catch (...) {
        return false;
    }
}

// The workers are built inside the try, so threads that fail to start give false, as any other
// throw does.
bool readMqoDocument(TextReader& reader, MqoDocument& document, const MqoThreading& threading) {
    try {
        MqoBlockWorkers workers(threading);
        return readChunks(reader, document, workers);
    } catch (...) {
        return false;
    }
}
