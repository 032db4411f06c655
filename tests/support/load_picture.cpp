// Loads each picture named on the command line for a 64 x 64 window and prints one line for it: "empty", or the
// picture's size, the window and every pixel in hex. Every byte of the result passes through the formatting, so
// that a memory checker run over this program sees any pixel made of uninitialised memory.
#include <cstdio>
#include <string>

#include "kit/picture/image.hpp"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const s3d::Image image = s3d::loadImage(s3d::fromUtf8(argv[i]), {64, 64});
        if (image.isEmpty()) {
            std::puts("empty");
            continue;
        }
        std::string line = std::to_string(image.width) + "x" + std::to_string(image.height) + " window " +
                           std::to_string(image.left) + "," + std::to_string(image.top) + " " +
                           std::to_string(image.columns) + "x" + std::to_string(image.rows) + " corner";
        const auto hex = [&](const s3d::Color32& c) {
            char s[10];
            std::snprintf(s, sizeof s, " %02x%02x%02x%02x", c.r, c.g, c.b, c.a);
            line += s;
        };
        hex(image.topLeft);
        line += " pixels";
        for (const s3d::Color32& c : image.pixels) hex(c);
        std::puts(line.c_str());
    }
    return 0;
}
