#pragma once

// A program started by a test, its standard output read line by line. The destructor kills it if it still runs.

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tessaline::xdrive {

class ChildProcess {
public:
    // argv[0] is the program's path. Throws std::runtime_error when it cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv, const std::string& workingDirectory = "");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of output without its newline, or none when the output ended or `timeout` passed.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // Reads lines until one equals `line`; false on end of output or timeout.
    bool waitForLine(const std::string& line, std::chrono::milliseconds timeout);
    // The exit status (128 + signal when killed by one), or none when it still runs after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::optional<int> status_;
};

}  // namespace tessaline::xdrive
