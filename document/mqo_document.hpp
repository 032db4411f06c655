/*
 * Holds the records that the reader fills: a document owns its scene, thumbnail, materials,
 * material extension entries and objects, and each object owns its vertices, its faces and the
 * arena behind their values. A face read from text borrows its UV and CRS values from its object's
 * faceValues, so it stays valid only as long as that object does; a copied face owns its values.
 */
#pragma once

#include <cstdint>

#include "document/mqo_face_values.hpp"
#include "document/mqo_inline_array.hpp"
#include "kit/core/color.hpp"
#include "kit/core/geometry.hpp"
#include "kit/core/string.hpp"
#include "kit/core/types.hpp"

// The records of one Metasequoia text document. The defaults are the format's own literals (0.5236 rather
// than pi / 6, 225.00002 rather than 225): a field no line sets keeps them.

struct MqoThumbnail {
    std::int32_t width = 128;
    std::int32_t height = 128;
    std::int32_t bitsPerPixel = 24;
    s3d::String pixelFormat = u"rgb";
    s3d::String encoding = u"raw";
    // Each raw line of the chunk, untrimmed, up to the closing line; the chunk reader sets no
    // other field of the thumbnail.
    s3d::Array<s3d::String> lines;
};

struct MqoLight {
    s3d::Point3D dir{0.408, 0.408, 0.816};
    s3d::ColorRGBA color{1.0, 1.0, 1.0, 1.0};
};

struct MqoScene {
    s3d::Point3D cameraPosition{0.0, 0.0, 1500.0};
    s3d::Point3D lookAt{0.0, 0.0, 0.0};
    double head = -0.5236;
    double pitch = 0.5236;
    double bank = 0.0;
    std::int32_t ortho = 0;
    double zoom2 = 5.0;
    s3d::ColorRGBA amb{0.25, 0.25, 0.25, 1.0};
    double frontClip = 225.00002;
    double backClip = 45000.0;
    // One light for each "dirlights" block, however many sub-blocks it holds; a dir or color that
    // the block does not give keeps the defaults above.
    s3d::Array<MqoLight> dirlights;
};

struct MqoMaterialEx {
    std::int32_t materialIndex = 0;
    s3d::String shaderType = u"hlsl";
    s3d::String shaderName = u"pmd";
    std::int32_t toon = 1;
    std::int32_t edge = 1;
};

struct MqoMaterial {
    s3d::String name = u"mat";
    std::int32_t shader = -1;
    std::int32_t dbls = 0;
    s3d::ColorRGBA col{1.0, 1.0, 1.0, 1.0};
    double dif = 0.8;
    double amb = 0.6;
    double emi = 0.0;
    double spc = 0.0;
    double power = 5.0;
    double reflect = 0.0;
    double refract = 0.0;
    s3d::Optional<s3d::String> tex;
    s3d::Optional<s3d::String> aplane;
    s3d::Optional<s3d::String> bump;
    s3d::ColorRGBA spc_col{1.0, 1.0, 1.0, 1.0};
    s3d::ColorRGBA amb_col{1.0, 1.0, 1.0, 1.0};
    // Set after all chunks from the materialExs entry whose index names this material; with
    // several such entries, the last one wins.
    s3d::Optional<MqoMaterialEx> ex;
};

struct MqoFace {
    MqoInlineArray<std::int32_t, 4> V;
    std::int32_t M = 0;
    std::int32_t uid = -1;  // a face line without a UID item
    MqoFaceValues<s3d::Point2D> UV;
    MqoFaceValues<double> CRS;
};

struct MqoObject {
    s3d::String name;
    std::int32_t uid = -1;
    std::int32_t depth = 0;
    std::int32_t folding = 0;
    s3d::Point3D scale{1.0, 1.0, 1.0};
    s3d::Point3D rotation{0.0, 0.0, 0.0};
    s3d::Point3D translation{0.0, 0.0, 0.0};
    std::int32_t visible = 15;
    std::int32_t locking = 0;
    std::int32_t shading = 1;
    double facet = 59.5;
    s3d::ColorRGBA color{0.898, 0.498, 0.698, 1.0};
    std::int32_t color_type = 0;
    // One for each line of the vertex block; a line with fewer than three numbers keeps the
    // coordinates it lacks from the line before.
    s3d::Array<s3d::Point3D> vertices;
    s3d::Array<MqoFace> faces;
    MqoValueArena faceValues;  // where the faces the reader built keep their UV and CRS values
};

struct MqoDocument {
    s3d::String header = u"Metasequoia Document";
    s3d::String format = u"Text";
    double version = 1.1;
    s3d::Optional<MqoThumbnail> thumbnail;
    MqoScene scene;
    s3d::Array<MqoMaterial> materials;
    s3d::Array<MqoMaterialEx> materialExs;
    s3d::Array<MqoObject> objects;
};
