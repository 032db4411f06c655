/*
 * Wraps minizip. The constructor creates the archive, and each addZipEntry opens, fills and closes
 * one member stamped with local time. closeZipWriter writes the directory. A failed member sets a
 * flag that stays set, so the close reports it.
 */
#include "kit/zip_writer.hpp"

#include <minizip/zip.h>

#include <algorithm>
#include <ctime>
#include <string>

namespace s3d {

namespace {

zip_fileinfo fileInfoNow() {
    zip_fileinfo info{};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    // tm_year counts from 1900; adding 1900 gives the full year.
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    return info;
}

}  // namespace

ZIPWriter::ZIPWriter(const String& path) {
    const std::string narrow = toUtf8(path);
    m_zip = zipOpen64(narrow.c_str(), APPEND_STATUS_CREATE);
}

ZIPWriter::~ZIPWriter() { closeZipWriter(); }

bool ZIPWriter::addZipEntry(std::string_view name, const void* data, std::size_t size, int level) {
    if (!m_zip) return false;
    const std::string member(name);
    const zip_fileinfo info = fileInfoNow();
    // Sizes of 0xFFFFFFFF or more do not fit 32-bit size fields and need the ZIP64 extension.
    const int zip64 = size >= 0xFFFFFFFFu ? 1 : 0;
    if (zipOpenNewFileInZip64(m_zip, member.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, level,
                              zip64) != ZIP_OK) {
        m_writeFailed = true;
        return false;
    }
    bool ok = true;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t done = 0; ok && done < size;) {
        // The write call takes an unsigned length, so data goes in chunks of at most 1 GiB; 3 GiB
        // takes three writes.
        const auto part = static_cast<unsigned>(std::min<std::size_t>(size - done, 1u << 30));
        ok = zipWriteInFileInZip(m_zip, bytes + done, part) == ZIP_OK;
        done += part;
    }
    // The member is closed even after a failed write, and the result counts both.
    ok = zipCloseFileInZip(m_zip) == ZIP_OK && ok;
    if (!ok) m_writeFailed = true;
    return ok;
}

bool ZIPWriter::closeZipWriter() {
    if (!m_zip) return false;
    const bool closed = zipClose(m_zip, nullptr) == ZIP_OK;
    m_zip = nullptr;
    return closed && !m_writeFailed;
}

}  // namespace s3d
