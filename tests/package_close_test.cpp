// The last steps of an export, watched through the system calls they make: fsync and rename are wrapped at link
// time (-Wl,--wrap), so that this program sees each call the writer makes and can make one fail.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "package/package_writer.hpp"
#include "package_support.hpp"

extern "C" int __real_fsync(int fd);
extern "C" int __real_rename(const char* from, const char* to);

namespace {

struct Call {
    std::string name;
    ino_t file;  // the regular file synced, or the one renamed
};

std::mutex g_mutex;
std::vector<Call> g_calls;
int g_fsyncError = 0;  // an errno the next fsync of a regular file fails with

void note(const char* name, ino_t file) {
    const std::lock_guard lock(g_mutex);
    g_calls.push_back({name, file});
}

std::vector<Call> takeCalls() {
    const std::lock_guard lock(g_mutex);
    return std::exchange(g_calls, {});
}

}  // namespace

extern "C" int __wrap_fsync(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        note("fsync", st.st_ino);
        if (const int error = std::exchange(g_fsyncError, 0)) {
            errno = error;
            return -1;
        }
    }
    return __real_fsync(fd);
}

extern "C" int __wrap_rename(const char* from, const char* to) {
    struct stat st {};
    note("rename", ::stat(from, &st) == 0 ? st.st_ino : 0);
    return __real_rename(from, to);
}

namespace {

namespace fs = std::filesystem;

class PackageClose : public ::testing::Test {
protected:
    void SetUp() override { takeCalls(); }

    TemporaryFolder output;
    WorkingDirectory workingDirectory{builtTemplateParent()};
};

s3d::String pathString(const fs::path& path) { return s3d::fromUtf8(path.string()); }

// The archive is flushed to the disk, once, before it is renamed over the path: a crash then leaves the old file
// or the whole new one, never one that is only in part on the disk.
TEST_F(PackageClose, TheArchiveIsSyncedOnceBeforeItTakesThePathsPlace) {
    const fs::path path = output.path() / "a.pptx";
    writeFile(path, "old");
    ASSERT_TRUE(savePptx({}, {}, pathString(path), 4));
    const std::vector<Call> calls = takeCalls();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    std::vector<std::string> seen;
    for (const Call& call : calls) seen.push_back(call.name + (call.file == st.st_ino ? " archive" : " other"));
    EXPECT_EQ(seen, (std::vector<std::string>{"fsync archive", "rename archive"}));
}

// Whatever fails as the archive is closed (its central directory written, flushed, synced), the export fails and
// the file at the path stays as it was, with nothing left beside it.
TEST_F(PackageClose, AFailedCloseFailsTheExportAndKeepsTheOldFile) {
    const fs::path path = output.path() / "old.pptx";
    const fs::path probe = output.path() / "probe.pptx";
    ASSERT_TRUE(savePptx({}, {}, pathString(probe), 4));
    const auto archiveSize = static_cast<rlim_t>(fs::file_size(probe));
    fs::remove(probe);

    const struct {
        const char* name;
        int fsyncError;
        rlim_t fileSizeLimit;  // RLIM_INFINITY, or a size that ends inside the central directory
    } cases[] = {
        {"the sync fails", EIO, RLIM_INFINITY},
        {"the disk is full", ENOSPC, RLIM_INFINITY},
        {"the central directory cannot be written", 0, archiveSize - 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, "the user's file");
        g_fsyncError = c.fsyncError;
        rlimit previous{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
        const auto previousSignal = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = previous;
        limited.rlim_cur = std::min(c.fileSizeLimit, previous.rlim_max);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        const bool saved = savePptx({}, {}, pathString(path), 4);
        ::setrlimit(RLIMIT_FSIZE, &previous);
        ::signal(SIGXFSZ, previousSignal);
        g_fsyncError = 0;
        EXPECT_FALSE(saved);
        EXPECT_EQ(readFile(path), "the user's file");
        EXPECT_EQ(folderNames(output.path()), std::set<std::string>{"old.pptx"});
    }
}

}  // namespace
