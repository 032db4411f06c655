// Writes the seed pictures into the folder given, as the picture fuzzer takes them: a first byte that chooses the
// file's extension (0 ".ppm", 1 ".tga", anything else none), then the file.
#include <filesystem>
#include <fstream>

#include "tests/support/picture_files.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    for (const auto& seed : tessaline::pictures::seeds()) {
        const std::string ext = std::filesystem::path(seed.name).extension().string();
        const char selector = ext == ".ppm" ? 0 : ext == ".tga" ? 1 : 2;
        std::ofstream out(std::filesystem::path(argv[1]) / seed.name, std::ios::binary);
        out.put(selector);
        out.write(reinterpret_cast<const char*>(seed.bytes.data()), std::streamsize(seed.bytes.size()));
    }
    return 0;
}
