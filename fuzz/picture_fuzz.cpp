// Feeds arbitrary bytes to the picture loader through a real file, for the window the dot export asks for. PPM and
// TGA are known by the file's extension, so the first byte chooses it: 0 ".ppm", 1 ".tga", anything else none (the
// other formats are known by their leading bytes).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "kit/picture/image.hpp"

namespace {

struct Names {
    int fd = memfd_create("picture", MFD_CLOEXEC);
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("picture_fuzz_" + std::to_string(getpid()));
    s3d::String paths[3];

    Names() {
        std::filesystem::create_directories(dir);
        const std::string target = "/proc/self/fd/" + std::to_string(fd);
        const char* files[3] = {"p.ppm", "p.tga", "p"};
        for (int i = 0; i < 3; ++i) {
            std::filesystem::remove(dir / files[i]);
            std::filesystem::create_symlink(target, dir / files[i]);
            paths[i] = s3d::fromUtf8((dir / files[i]).string());
        }
    }
    ~Names() { std::filesystem::remove_all(dir); }
    static Names& names() {
        static Names n;
        return n;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Names& n = Names::names();
    if (n.fd < 0 || ftruncate(n.fd, 0) != 0) return 0;
    std::size_t written = 0;
    while (written + 1 < size) {
        const ssize_t r = pwrite(n.fd, data + 1 + written, size - 1 - written, static_cast<off_t>(written));
        if (r <= 0) return 0;
        written += static_cast<std::size_t>(r);
    }
    s3d::loadImage(n.paths[data[0] < 2 ? data[0] : 2], {64, 64});
    return 0;
}
