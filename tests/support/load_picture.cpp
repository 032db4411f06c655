// Loads each picture named on the command line for a 64 x 64 window and prints one line for it: "empty", or the
// picture's size, the window and every pixel in hex. Every byte of the result passes through the formatting, so
// that a memory checker run over this program sees any pixel made of uninitialised memory. With --peak first, each
// line is followed by one of "peak_kib N": how far the resident size rose above what it was before the load.
#include <cstdio>
#include <cstring>
#include <string>

#include "kit/picture/image.hpp"
#include "tests/support/picture_memory.hpp"

int main(int argc, char** argv) {
    const bool peak = argc > 1 && std::strcmp(argv[1], "--peak") == 0;
    for (int i = peak ? 2 : 1; i < argc; ++i) {
        if (peak) tessaline::pictures::resetPeak();
        const long before = tessaline::pictures::statusKib("VmRSS:");
        const s3d::Image image = s3d::loadImage(s3d::fromUtf8(argv[i]), {64, 64});
        if (image.isEmpty()) {
            std::puts("empty");
        } else {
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
        if (peak) std::printf("peak_kib %ld\n", tessaline::pictures::statusKib("VmHWM:") - before);
        std::fflush(stdout);
    }
    return 0;
}
