// Writes the seed pictures into the folder given, as the picture fuzzer takes them: a first byte that chooses the
// file's extension (0 ".ppm", 1 ".tga", anything else none), then the file. The hostile files come along at their
// smallest; with a level (1 or 2) after the folder, only the hostile files of that level are written, as plain
// files for dropping on the window.
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/picture_files.hpp"

namespace {

char selector(const std::string& name) {
    const std::string ext = std::filesystem::path(name).extension().string();
    return ext == ".ppm" ? 0 : ext == ".tga" ? 1 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) return 2;
    const std::filesystem::path dir = argv[1];
    if (argc == 3) {
        for (const auto& file : tessaline::pictures::hostile(std::stoi(argv[2])))
            tessaline::pictures::save((dir / file.name).string(), file);
        return 0;
    }
    std::vector<tessaline::pictures::NamedFile> seeds = tessaline::pictures::seeds();
    for (auto& file : tessaline::pictures::hostile(0)) {
        file.bytes.resize(file.bytes.size() + file.zeros);
        seeds.push_back({"hostile-" + file.name, std::move(file.bytes)});
    }
    for (const auto& seed : seeds) {
        std::ofstream out(dir / seed.name, std::ios::binary);
        out.put(selector(seed.name));
        out.write(reinterpret_cast<const char*>(seed.bytes.data()), std::streamsize(seed.bytes.size()));
    }
    return 0;
}
