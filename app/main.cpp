#include <filesystem>

#include "kit/shell/real/real_backend.hpp"
#include "kit/shell/system.hpp"

int main(int argc, char** argv) {
    // Started with a file or folder (dropped on the program's icon, say), the program works from its own folder, as
    // one started from its icon does. Otherwise the working directory is left as it is.
    if (argc == 2) {
        std::error_code ec;
        if (std::filesystem::exists(argv[1], ec)) {
            const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
            if (!ec) std::filesystem::current_path(self.parent_path(), ec);
        }
    }
    auto backend = s3d::real::createBackend();
    if (!backend) return 1;
    s3d::detail::installBackend(std::move(backend));
    applicationMain();
    s3d::detail::installBackend(nullptr);
    return 0;
}
