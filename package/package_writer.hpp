#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "kit/string.hpp"
#include "package/slide_xml.hpp"

// The members of the package in the order they are written; all but the last are copied from the template
// folder, the last is the generated slide.
inline constexpr std::size_t packagePartCount = 37;
extern const std::array<std::string_view, packagePartCount> packagePartNames;

// "template/" + partName: relative, so resolved against the working directory.
s3d::String templatePath(std::string_view partName);

// Writes a one-slide package to outputPath, replacing an existing file. True only when every template part
// was read, the slide was added and the archive was closed without error; a file written in part stays.
bool savePptx(const s3d::Array<DotShape>& dotShapes, const s3d::Array<LineShape>& lineShapes,
              const s3d::String& outputPath, std::int32_t thicknessQuarterPoints);
