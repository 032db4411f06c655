#pragma once

#include "document/mqo_blocks.hpp"
#include "document/mqo_document.hpp"
#include "kit/core/geometry.hpp"
#include "kit/core/string.hpp"
#include "kit/core/text_reader.hpp"

// Readers of one chunk body each, called right after the chunk's opening line. Each returns the stop flag:
// true when the lines ran out inside the chunk (and, for an object, at a line that contains "BVertex ").

// The raw lines up to the closing one; only a closed chunk becomes (or replaces) the document's thumbnail.
bool readThumbnailChunk(s3d::TextReader& reader, MqoDocument& document);
// One material per line before the closing one, an empty line included.
bool readMaterialChunk(s3d::TextReader& reader, MqoDocument& document);
bool readSceneChunk(s3d::TextReader& reader, MqoDocument& document);
// `workers` are the threads of the whole document's reading.
bool readObjectChunk(s3d::TextReader& reader, MqoObject& object, MqoBlockWorkers& workers);
bool readMaterialExChunk(s3d::TextReader& reader, MqoDocument& document);

// x, y, z from tokens 0, 1, 2 of the trimmed line; a coordinate without its token keeps its value.
s3d::Point3D& parsePoint3D(s3d::Point3D& point, s3d::StringView line);
// The same from tokens 1, 2, 3, token 0 being the key.
s3d::Point3D& parseKeyedPoint3D(s3d::Point3D& point, s3d::StringView line);

inline s3d::ColorRGBA colorFromPoint3D(const s3d::Point3D& p) { return {p.x, p.y, p.z, 1.0}; }
