/*
 * Creates a scratch file holding the given bytes under the test temp directory and deletes it when
 * the object is destroyed; path() hands the location to code that takes s3d::String.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "kit/core/string.hpp"

// A file with the given bytes, removed when the test is done with it.
class TempFile {
public:
    explicit TempFile(std::string_view bytes) {
        // The per-process counter plus the process id keeps names distinct between objects in one
        // run and between test processes sharing the directory.
        static std::atomic<int> counter{0};
        m_path = ::testing::TempDir() + "tessaline_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        std::ofstream out(m_path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() { std::filesystem::remove(m_path); }
    // Copying is deleted so exactly one object owns and removes the file.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    s3d::String path() const { return s3d::fromUtf8(m_path); }

private:
    std::string m_path;
};
