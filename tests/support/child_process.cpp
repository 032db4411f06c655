/*
 * Starts a program with fork and execv, with its standard output joined to a pipe, and lets a test
 * read that output line by line under deadlines and collect its exit status. The pipe's read end
 * lives in out_, and bytes read past a newline wait in buffer_ for the next readLine; waitForLine
 * is built on readLine. status_ is set once by wait, and the destructor kills and reaps the child
 * only while it is still unset.
 */
#include "tests/support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace tessaline::xdrive {

using Clock = std::chrono::steady_clock;

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& workingDirectory) {
    int fds[2];
    // With O_CLOEXEC, execv closes the child's copy of the write end; only the dup2 copy on
    // standard output, which does not carry the flag, stays open in the new program.
    if (argv.empty() || pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe");
    std::vector<char*> args;
    // The pointer array is built before fork, so the child only calls dup2, chdir and execv before
    // it replaces itself or exits.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("cannot fork");
    if (pid_ == 0) {
        dup2(fds[1], STDOUT_FILENO);
        // Exit status 126 reports a failed chdir and 127 a failed execv; a test sees either
        // through wait.
        if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(126);
        execv(args[0], args.data());
        _exit(127);
    }
    // Closing the parent's write end lets read return 0 once the child's copy closes; while any
    // write end stays open, readLine could never see the end of output.
    close(fds[1]);
    out_ = fds[0];
}

ChildProcess::~ChildProcess() {
    if (!status_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || out_ < 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        // A timeout or an interrupted poll loops back, where the recomputed time left ends the
        // call.
        if (poll(&p, 1, int(left)) <= 0) continue;
        char chunk[4096];
        const ssize_t n = read(out_, chunk, sizeof chunk);
        // Zero (end of output) and an error are handled alike: the descriptor is closed, and later
        // calls return only lines already in buffer_.
        if (n <= 0) {
            close(out_);
            out_ = -1;
            return std::nullopt;
        }
        buffer_.append(chunk, std::size_t(n));
    }
}

bool ChildProcess::waitForLine(const std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Each readLine gets only what is left of the one deadline, so lines that don't match
        // never restart the clock.
        const auto got = readLine(left);
        if (!got) return false;
        if (*got == line) return true;
    }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // For example, a child killed by SIGKILL (9) is reported as 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (r < 0 || Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

}  // namespace tessaline::xdrive
