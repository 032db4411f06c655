#include "kit/core/zip_writer.hpp"

#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "kit/core/parallel_deflate.hpp"
#include "kit/core/random.hpp"

namespace s3d {

// The temporary file as minizip sees it. Once the archive is abandoned, writes are dropped, so that freeing minizip's
// state does not write a central directory nobody will read.
struct detail::ZipSink {
    std::FILE* file = nullptr;
    bool abandoned = false;
    int error = 0;  // the first errno a write, flush or close met
};

namespace {

using Sink = detail::ZipSink;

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
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    return info;
}

void note(Sink& sink) {
    if (sink.error == 0) sink.error = errno != 0 ? errno : EIO;
}

voidpf openSink(voidpf opaque, const void*, int) { return opaque; }

uLong readSink(voidpf, voidpf stream, void* buffer, uLong size) {
    return uLong(std::fread(buffer, 1, size, static_cast<Sink*>(stream)->file));
}

uLong writeSink(voidpf, voidpf stream, const void* buffer, uLong size) {
    Sink& sink = *static_cast<Sink*>(stream);
    if (sink.abandoned) return size;
    const std::size_t written = std::fwrite(buffer, 1, size, sink.file);
    if (written < size) note(sink);
    return uLong(written);
}

ZPOS64_T tellSink(voidpf, voidpf stream) {
    const off_t at = ::ftello(static_cast<Sink*>(stream)->file);
    return at < 0 ? ZPOS64_T(-1) : ZPOS64_T(at);
}

long seekSink(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    const int whence = origin == ZLIB_FILEFUNC_SEEK_CUR   ? SEEK_CUR
                       : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                          : SEEK_SET;
    return ::fseeko(static_cast<Sink*>(stream)->file, off_t(offset), whence) == 0 ? 0 : -1;
}

// The archive is on the disk, not just in the page cache, before it may take the place of the old file.
int closeSink(voidpf, voidpf stream) {
    Sink& sink = *static_cast<Sink*>(stream);
    bool ok = true;
    if (!sink.abandoned) {
        ok = std::fflush(sink.file) == 0 && ::fsync(::fileno(sink.file)) == 0;
        if (!ok) note(sink);
    }
    if (std::fclose(sink.file) != 0) {
        note(sink);
        ok = false;
    }
    sink.file = nullptr;
    return ok ? 0 : -1;
}

int errorSink(voidpf, voidpf stream) { return std::ferror(static_cast<Sink*>(stream)->file); }

// Where a path that is a symbolic link (or a chain of them) ends: the file a user means by it.
std::string followLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n <= 0 || std::size_t(n) >= link.size()) break;
        link.resize(std::size_t(n));
        const std::size_t slash = path.rfind('/');
        path = link.front() == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
    }
    return path;
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A hidden file of a name nobody else uses, created (never opened) here.
int createTemporary(const std::string& folder, mode_t mode, std::string& name) {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = folder + "/.tessaline-";
        for (int i = 0; i < 8; ++i) candidate += alphabet[randomUint32(0, sizeof alphabet - 2)];
        candidate += ".tmp";
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            name = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// So that the rename itself survives a crash; the archive is whole either way, so a failure here changes nothing.
void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

ZIPWriter::ZIPWriter(const String& path) : m_sink(std::make_unique<Sink>()), m_target(followLinks(toUtf8(path))) {
    struct stat st {};
    const bool replacing = ::stat(m_target.c_str(), &st) == 0;
    if (replacing && !S_ISREG(st.st_mode)) {
        report("not a regular file", 0);
        return;
    }
    // Renaming over a file needs only the folder's permission; a file its user may not write stays as it is.
    if (replacing && ::faccessat(AT_FDCWD, m_target.c_str(), W_OK, AT_EACCESS) != 0) {
        report("cannot replace", errno);
        return;
    }
    const mode_t mode = replacing ? st.st_mode & 07777 : 0666;  // open() takes the umask off a new file's mode

    m_folder = folderOf(m_target);
    const int fd = createTemporary(m_folder, mode, m_temporary);
    if (fd < 0) {
        report("cannot create a file in its folder", errno);
        return;
    }
    if (replacing) {
        // The replaced file's owner and mode, as far as the user may give them: the bits the umask took off, and
        // the owner when root writes someone else's file.
        [[maybe_unused]] const int owned = ::fchown(fd, st.st_uid, st.st_gid);
        ::fchmod(fd, mode);
    }
    m_sink->file = ::fdopen(fd, "wb");
    if (m_sink->file == nullptr) {
        report("cannot open", errno);
        ::close(fd);
        discard();
        return;
    }
    zlib_filefunc64_def io{openSink, readSink, writeSink, tellSink, seekSink, closeSink, errorSink, m_sink.get()};
    m_zip = zipOpen2_64(m_temporary.c_str(), APPEND_STATUS_CREATE, nullptr, &io);
    if (m_zip == nullptr) {
        m_sink->abandoned = true;
        if (m_sink->file != nullptr) closeSink(nullptr, m_sink.get());
        report("cannot start the archive", 0);
        discard();
    }
}

ZIPWriter::~ZIPWriter() {
    if (m_zip == nullptr) return;
    m_sink->abandoned = true;
    zipClose(m_zip, nullptr);
    discard();
}

void ZIPWriter::report(const char* what, int error) const {
    if (error == 0) error = m_sink->error;
    std::fprintf(stderr, "ZIPWriter: %s: %s%s%s\n", m_target.c_str(), what, error != 0 ? ": " : "",
                 error != 0 ? std::strerror(error) : "");
}

void ZIPWriter::discard() {
    if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
    m_temporary.clear();
}

bool ZIPWriter::openEntry(std::string_view name, std::uint64_t sizeBound, int level, bool raw) {
    if (!m_zip) return false;
    const std::string member(name);
    const zip_fileinfo info = fileInfoNow();
    const int zip64 = sizeBound >= 0xFFFFFFFFu ? 1 : 0;
    if (zipOpenNewFileInZip4_64(m_zip, member.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, level,
                                raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0, 0,
                                zip64) != ZIP_OK) {
        if (!m_writeFailed) report("cannot write", 0);
        m_writeFailed = true;
        return false;
    }
    return true;
}

bool ZIPWriter::writeEntry(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t done = 0; done < size;) {
        const auto part = static_cast<unsigned>(std::min<std::size_t>(size - done, 1u << 30));
        if (zipWriteInFileInZip(m_zip, bytes + done, part) != ZIP_OK) return false;
        done += part;
    }
    return true;
}

bool ZIPWriter::closeEntry(bool ok, bool raw, std::uint64_t size, unsigned long crc) {
    ok = (raw ? zipCloseFileInZipRaw64(m_zip, size, crc) : zipCloseFileInZip(m_zip)) == ZIP_OK && ok;
    if (!ok && !m_writeFailed) report("cannot write", 0);
    if (!ok) m_writeFailed = true;
    return ok;
}

bool ZIPWriter::addZipEntry(std::string_view name, const void* data, std::size_t size, int level) {
    if (!openEntry(name, size, level, false)) return false;
    return closeEntry(writeEntry(data, size), false, 0, 0);
}

bool ZIPWriter::addZipEntry(std::string_view name, std::size_t count, const PieceMaker& piece,
                            std::uint64_t sizeBound, int level, unsigned threads) {
    if (threads <= 1 || count <= 1) {
        if (!openEntry(name, sizeBound, level, false)) return false;
        bool ok = true;
        try {
            for (std::size_t i = 0; ok && i < count; ++i) {
                const std::string text = piece(i);
                ok = writeEntry(text.data(), text.size());
            }
        } catch (...) {
            closeEntry(false, false, 0, 0);
            throw;
        }
        return closeEntry(ok, false, 0, 0);
    }
    if (!openEntry(name, sizeBound, level, true)) return false;
    ParallelDeflate deflate(count, piece, level, threads);
    bool ok = true;
    try {
        ok = deflate.run([this](const std::string& bytes) { return writeEntry(bytes.data(), bytes.size()); });
    } catch (...) {
        closeEntry(false, true, 0, 0);
        throw;
    }
    return closeEntry(ok, true, deflate.size(), deflate.crc());
}

bool ZIPWriter::closeZipWriter() {
    if (!m_zip) return false;
    m_sink->abandoned = m_writeFailed;  // a member is missing: not worth flushing, and reported already
    const bool closed = zipClose(m_zip, nullptr) == ZIP_OK;
    m_zip = nullptr;
    if (m_writeFailed || !closed) {
        if (!m_writeFailed) report("cannot write", 0);
        discard();
        return false;
    }
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        report("cannot replace", errno);
        discard();
        return false;
    }
    m_temporary.clear();
    syncFolder(m_folder);
    return true;
}

}  // namespace s3d
