#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "kit/core/string.hpp"
#include "package/slide_xml.hpp"

// The members of the package in the order they are written; all but the last are copied from the template
// folder, the last is the generated slide.
inline constexpr std::size_t packagePartCount = 37;
extern const std::array<std::string_view, packagePartCount> packagePartNames;

// "template/" + partName: relative, so resolved against the working directory.
s3d::String templatePath(std::string_view partName);

// The folder the template parts are read from, ending in "/": the copy the build puts next to the program; else
// the one `cmake --install` puts in the data folder; else "template/" in the working directory, which is also
// the answer when there is none at all (its first part is then reported missing).
std::string templateFolder();

// Writes a one-slide package to outputPath, replacing an existing file only once the whole package is on the disk.
// True only when every template part was read and the archive was written and put in place; on false whatever
// was at outputPath is as it was.
bool savePptx(const s3d::Array<DotShape>& dotShapes, const s3d::Array<LineShape>& lineShapes,
              const s3d::String& outputPath, std::int32_t thicknessQuarterPoints);

// The full path of the template part that the last savePptx on this thread could not read, cleared by the call;
// empty when none was missing.
s3d::String takeUnreadTemplatePart();
