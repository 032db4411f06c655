#pragma once

// The process's own memory figures, for the picture loader's peak memory in tests and benchmarks.

#include <fstream>
#include <string>

namespace tessaline::pictures {

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), 0 when absent.
inline long statusKib(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == name) {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// Makes the peak resident size (VmHWM) start again from the present one.
inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace tessaline::pictures
