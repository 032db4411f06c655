/*
 * Flattens a parsed MqoDocument into a vector of text lines so that tests can compare two
 * documents with plain vector equality. The static `of` builds a fresh instance, walks the
 * document in one fixed order (header, thumbnail, scene, materials, material extensions, objects)
 * and moves the finished vector out. Compound writers such as `object`, `material`, `point` and
 * `color` extend the path with suffixes and index brackets, then call the scalar writers `number`,
 * `real` and `text`, which all append to the one shared `m_lines`. Each collection writes its size
 * before its elements, so documents whose lists differ in length first differ at that count line.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "document/mqo_document.hpp"

// Every field of a document as one line "where = value": numbers to the bit (so -0.0, NaN payloads and the last
// rounding step count) and texts code unit by code unit. Two documents are the same record exactly when their
// lines are, and the first line that differs says where.
class MqoDocumentLines {
public:
    // Line positions mean the same field in every document only because this call order never
    // depends on the data, apart from the optional and counted parts, each of which is announced
    // by its own line first.
    static std::vector<std::string> of(const MqoDocument& d) {
        MqoDocumentLines out;
        out.text("header", d.header);
        out.text("format", d.format);
        out.real("version", d.version);
        // The presence flag is written even when it is 0, so a document without a thumbnail
        // differs from one with a thumbnail at this line and not further down.
        out.number("thumbnail", d.thumbnail.has_value());
        if (const auto& t = d.thumbnail) {
            out.number("thumbnail.width", t->width);
            out.number("thumbnail.height", t->height);
            out.number("thumbnail.bitsPerPixel", t->bitsPerPixel);
            out.text("thumbnail.pixelFormat", t->pixelFormat);
            out.text("thumbnail.encoding", t->encoding);
            out.number("thumbnail.lines", t->lines.size());
            for (std::size_t i = 0; i < t->lines.size(); ++i) out.text(at("thumbnail.lines", i), t->lines[i]);
        }
        const MqoScene& s = d.scene;
        out.point("scene.cameraPosition", s.cameraPosition);
        out.point("scene.lookAt", s.lookAt);
        out.real("scene.head", s.head);
        out.real("scene.pitch", s.pitch);
        out.real("scene.bank", s.bank);
        // Booleans go through `number` and print as 0 or 1.
        out.number("scene.ortho", s.ortho);
        out.real("scene.zoom2", s.zoom2);
        out.color("scene.amb", s.amb);
        out.real("scene.frontClip", s.frontClip);
        out.real("scene.backClip", s.backClip);
        out.number("scene.dirlights", s.dirlights.size());
        for (std::size_t i = 0; i < s.dirlights.size(); ++i) {
            out.point(at("scene.dirlights", i) + ".dir", s.dirlights[i].dir);
            out.color(at("scene.dirlights", i) + ".color", s.dirlights[i].color);
        }
        out.number("materials", d.materials.size());
        for (std::size_t i = 0; i < d.materials.size(); ++i) out.material(at("materials", i), d.materials[i]);
        out.number("materialExs", d.materialExs.size());
        for (std::size_t i = 0; i < d.materialExs.size(); ++i) out.extension(at("materialExs", i), d.materialExs[i]);
        out.number("objects", d.objects.size());
        for (std::size_t i = 0; i < d.objects.size(); ++i) out.object(at("objects", i), d.objects[i]);
        // The instance is discarded after this call, so moving the member out avoids a copy.
        return std::move(out.m_lines);
    }

private:
    // Builds indexed paths; nested calls chain them, as in "objects[0].faces[5].V[1]".
    static std::string at(const std::string& where, std::size_t i) { return where + "[" + std::to_string(i) + "]"; }

    void add(const std::string& where, const std::string& value) { m_lines.push_back(where + " = " + value); }
    void number(const std::string& where, long long value) { add(where, std::to_string(value)); }
    // Prints a 17-digit decimal for reading and the raw 64-bit pattern for exact comparison: 1.0
    // gives "1 (3ff0000000000000)", and -0.0 differs from 0.0 only in the hex part,
    // "8000000000000000" against "0000000000000000".
    void real(const std::string& where, double value) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        char hex[64];
        std::snprintf(hex, sizeof hex, "%.17g (%016llx)", value, static_cast<unsigned long long>(bits));
        add(where, hex);
    }
    void text(const std::string& where, const s3d::String& value) {
        std::string shown = "\"";
        for (const char16_t c : value) {
            if (c >= 0x20 && c < 0x7F && c != u'\\') {
                shown += static_cast<char>(c);
            } else {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
                shown += escape;
            }
        }
        add(where, shown + "\"");
    }
    // An absent value prints none without quotes, while a present one is always quoted, so no
    // value and the text "none" give different lines.
    void optionalText(const std::string& where, const s3d::Optional<s3d::String>& value) {
        if (value) text(where, *value);
        else add(where, "none");
    }
    void point(const std::string& where, const s3d::Point3D& p) {
        real(where + ".x", p.x);
        real(where + ".y", p.y);
        real(where + ".z", p.z);
    }
    void color(const std::string& where, const s3d::ColorRGBA& c) {
        real(where + ".r", c.r);
        real(where + ".g", c.g);
        real(where + ".b", c.b);
        real(where + ".a", c.a);
    }
    // Serves both the top-level materialExs list and the extension embedded in a material, so the
    // two print with the same field names under different paths.
    void extension(const std::string& where, const MqoMaterialEx& e) {
        number(where + ".materialIndex", e.materialIndex);
        text(where + ".shaderType", e.shaderType);
        text(where + ".shaderName", e.shaderName);
        number(where + ".toon", e.toon);
        number(where + ".edge", e.edge);
    }
    void material(const std::string& where, const MqoMaterial& m) {
        text(where + ".name", m.name);
        number(where + ".shader", m.shader);
        number(where + ".dbls", m.dbls);
        color(where + ".col", m.col);
        real(where + ".dif", m.dif);
        real(where + ".amb", m.amb);
        real(where + ".emi", m.emi);
        real(where + ".spc", m.spc);
        real(where + ".power", m.power);
        real(where + ".reflect", m.reflect);
        real(where + ".refract", m.refract);
        optionalText(where + ".tex", m.tex);
        optionalText(where + ".aplane", m.aplane);
        optionalText(where + ".bump", m.bump);
        color(where + ".spc_col", m.spc_col);
        color(where + ".amb_col", m.amb_col);
        // The flag line comes before the extension's own lines, as with the thumbnail.
        number(where + ".ex", m.ex.has_value());
        if (m.ex) extension(where + ".ex", *m.ex);
    }
    void object(const std::string& where, const MqoObject& o) {
        text(where + ".name", o.name);
        number(where + ".uid", o.uid);
        number(where + ".depth", o.depth);
        number(where + ".folding", o.folding);
        point(where + ".scale", o.scale);
        point(where + ".rotation", o.rotation);
        point(where + ".translation", o.translation);
        number(where + ".visible", o.visible);
        number(where + ".locking", o.locking);
        number(where + ".shading", o.shading);
        real(where + ".facet", o.facet);
        color(where + ".color", o.color);
        number(where + ".color_type", o.color_type);
        number(where + ".vertices", o.vertices.size());
        for (std::size_t i = 0; i < o.vertices.size(); ++i) point(at(where + ".vertices", i), o.vertices[i]);
        number(where + ".faces", o.faces.size());
        // Every face writes counts for its V, UV and CRS lists before their entries, so lists of
        // different lengths differ at the count line.
        for (std::size_t i = 0; i < o.faces.size(); ++i) {
            const MqoFace& f = o.faces[i];
            const std::string face = at(where + ".faces", i);
            number(face + ".V", f.V.size());
            for (std::size_t k = 0; k < f.V.size(); ++k) number(at(face + ".V", k), f.V[k]);
            number(face + ".M", f.M);
            number(face + ".uid", f.uid);
            number(face + ".UV", f.UV.size());
            for (std::size_t k = 0; k < f.UV.size(); ++k) {
                real(at(face + ".UV", k) + ".x", f.UV[k].x);
                real(at(face + ".UV", k) + ".y", f.UV[k].y);
            }
            number(face + ".CRS", f.CRS.size());
            for (std::size_t k = 0; k < f.CRS.size(); ++k) real(at(face + ".CRS", k), f.CRS[k]);
        }
    }

    std::vector<std::string> m_lines;
};
