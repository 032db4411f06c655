#pragma once

#include <string>

namespace s3d::real {

struct FontFile {
    std::string path;  // empty when no font with Japanese glyphs is installed
    int faceIndex = 0;
};

// The installed font fontconfig prefers for Japanese text.
FontFile findJapaneseFont();

}  // namespace s3d::real
