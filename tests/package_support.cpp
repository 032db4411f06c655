/*
 * Helpers shared by the package tests: reading ZIP members through minizip, a temporary folder and
 * a working-directory switch that undo themselves on destruction, file and shell-command
 * utilities, and running a test body in a forked child with its own mount namespace and a fresh
 * tmpfs. The child reports back through its exit status, which `inPrivateTmpfs` turns into passed,
 * failed, or no value when the namespace could not be set up.
 */
#include "package_support.hpp"

#include <minizip/unzip.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Each member inflated, its CRC checked, or as stored in the archive.
std::vector<ZipMember> readMembers(const fs::path& archive, bool stored) {
    // In stored mode the member is opened raw, so `bytes` holds the compressed data as it lies in
    // the archive.
    std::vector<ZipMember> members;
    unzFile zip = unzOpen64(archive.c_str());
    if (!zip) {
        ADD_FAILURE() << "not a ZIP archive: " << archive;
        return members;
    }
    // The loop ends at the last member or at the first member that cannot be opened.
    for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
        unz_file_info64 info{};
        char name[512];
        int method = 0, level = 0;
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
            unzOpenCurrentFile2(zip, &method, &level, stored ? 1 : 0) != UNZ_OK) {
            ADD_FAILURE() << "unreadable member in " << archive;
            break;
        }
        // The buffer is sized from the member's directory record: the compressed size for raw
        // reads, the uncompressed size otherwise.
        ZipMember member{name, std::string(stored ? info.compressed_size : info.uncompressed_size, '\0')};
        // An empty member skips the read and counts as complete with 0 bytes.
        const int got = member.bytes.empty()
                            ? 0
                            : unzReadCurrentFile(zip, member.bytes.data(), static_cast<unsigned>(member.bytes.size()));
        // Closing checks the CRC of what was inflated.
        if (got != static_cast<int>(member.bytes.size()) || unzCloseCurrentFile(zip) != UNZ_OK)
            ADD_FAILURE() << "corrupt member " << name << " in " << archive;
        // A member that fails its checks is still returned, so callers see every name.
        members.push_back(std::move(member));
    }
    unzClose(zip);
    return members;
}

}  // namespace

std::vector<ZipMember> readZipMembers(const fs::path& archive) { return readMembers(archive, false); }
std::vector<ZipMember> readStoredZipMembers(const fs::path& archive) { return readMembers(archive, true); }

TemporaryFolder::TemporaryFolder() {
    std::random_device seed;
    // The random number and the pid make the folder name differ between concurrent test processes.
    m_path = fs::temp_directory_path() / ("tessaline-test-" + std::to_string(seed()) + std::to_string(getpid()));
    fs::create_directories(m_path);
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    fs::remove_all(m_path, ignored);
}

// The working directory belongs to the whole process, so every thread sees the change until the
// destructor restores `m_previous`.
WorkingDirectory::WorkingDirectory(const fs::path& folder) : m_previous(fs::current_path()) {
    fs::current_path(folder);
}

WorkingDirectory::~WorkingDirectory() { fs::current_path(m_previous); }

// The path is compiled in through the TESSALINE_TEMPLATE_PARENT macro.
fs::path builtTemplateParent() { return TESSALINE_TEMPLATE_PARENT; }

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of this statement.
    std::ofstream(path, std::ios::binary) << bytes;
}

CommandResult runCommand(const std::string& command) {
    CommandResult result;
    // stderr is merged into the captured output, so failure messages from the command can be
    // shown.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, got);
    const int status = pclose(pipe);
    // If the command is killed by a signal or pclose fails, `status` keeps its initial value.
    if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    // Uses POSIX single quoting: O'Brien becomes 'O'\''Brien'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::set<std::string> folderNames(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

namespace {

// Returns the stream state after the flush, so a write that /proc refuses is reported as false.
bool writeProc(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.flush();
    return bool(out);
}

// As root a mount namespace is enough; anyone else first becomes root of a user namespace of their own.
bool enterPrivateMounts() {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid == 0) {
        if (unshare(CLONE_NEWNS) != 0) return false;
    } else {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        // Writing "deny" to setgroups must come before gid_map for an unprivileged process; the
        // maps make the caller's own uid and gid root inside the new user namespace.
        if (!writeProc("/proc/self/setgroups", "deny") ||
            !writeProc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeProc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    // Without this the mount below would reach the parent's namespace through shared propagation.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// The exit code the child uses when the namespace or the tmpfs mount cannot be set up; it is kept
// apart from the 0 and 1 that report the body's result.
constexpr int noNamespace = 77;

}  // namespace

std::optional<bool> inPrivateTmpfs(const fs::path& mountPoint, const std::string& options,
                                   const std::function<void()>& body) {
    // Flushing before fork keeps buffered output from being written once by each process.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        if (!enterPrivateMounts() || mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options.c_str()) != 0)
            _exit(noNamespace);
        body();
        std::fflush(nullptr);
        // `HasFailure` covers the assertions that `body` made in the child, so the exit status
        // carries the result back to the parent.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    // A child killed by a signal, or a waitpid failure, counts as a failed body and not as an
    // unavailable namespace.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return false;
    if (WEXITSTATUS(status) == noNamespace) return std::nullopt;
    return WEXITSTATUS(status) == 0;
}
