#pragma once

// Helpers for the package tests: read an archive back, temporary folders, running a tool.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct ZipMember {
    std::string name;
    std::string bytes;
};

// Every member in archive order; fails the calling test (and returns what it read) when the archive is broken.
std::vector<ZipMember> readZipMembers(const std::filesystem::path& archive);
// The same with each member's bytes as stored in the archive, still deflated.
std::vector<ZipMember> readStoredZipMembers(const std::filesystem::path& archive);

// A fresh folder that is removed with everything in it when the object goes.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The working directory changes for the object's lifetime; the package writer reads template/ below it.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& folder);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path m_previous;
};

// The folder that holds the build's copy of template/.
std::filesystem::path builtTemplateParent();

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

struct CommandResult {
    int status = -1;  // the exit status, or -1 when it did not exit normally
    std::string output;  // standard output and standard error together
};
CommandResult runCommand(const std::string& command);
std::string shellQuote(const std::string& text);

// The names in a folder, hidden ones included.
std::set<std::string> folderNames(const std::filesystem::path& folder);

// Runs `body` in a child process that has a mount namespace of its own with a fresh tmpfs (mount options such as
// "size=64k") at `mountPoint`, an existing folder; the child sees it, nobody else does. `body` may use EXPECT_*;
// the result is true when it added no failure, none when this machine allows no such namespace.
std::optional<bool> inPrivateTmpfs(const std::filesystem::path& mountPoint, const std::string& options,
                                   const std::function<void()>& body);
