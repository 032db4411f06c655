// TIFF through libtiff: the strips or tiles under the window and the corner are read, their samples gathered and
// only then made colours, so every photometric, depth and plane layout goes through one path.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "kit/picture/image_decode.hpp"

namespace s3d::picture {

namespace {

// The handle libtiff passes to every callback below: the file and the read position that tiffRead
// and tiffSeek share.
struct TiffIo {
    const File* file;
    std::uint64_t at = 0;
};

// readSome may return fewer than n bytes; the position moves only by what was read, and libtiff
// sees the short count.
tmsize_t tiffRead(thandle_t h, void* into, tmsize_t n) {
    auto& io = *static_cast<TiffIo*>(h);
    const std::size_t got = n > 0 ? io.file->readSome(io.at, into, std::size_t(n)) : 0;
    io.at += got;
    return tmsize_t(got);
}
// The file is opened read-only, so every write reports failure.
tmsize_t tiffWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t tiffSeek(thandle_t h, toff_t offset, int whence) {
    auto& io = *static_cast<TiffIo*>(h);
    // SEEK_SET and any other whence start from 0; the new position is not checked against the
    // file's size.
    const std::uint64_t base = whence == SEEK_CUR ? io.at : whence == SEEK_END ? io.file->size() : 0;
    io.at = base + offset;
    return io.at;
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<TiffIo*>(h)->file->size(); }
// Returning 0 tells libtiff no mapping exists, so every byte comes through tiffRead.
int tiffMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) {}
// Shared error and warning handler that drops every message, so libtiff prints nothing.
int quietTiff(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffLayout {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 1, samples = 1, photometric = 0;
    std::uint16_t colours = 1;  // samples that make the colour; an alpha sample may follow them
    std::uint16_t kept = 1;     // the samples used: the colour's and the alpha's
    bool alpha = false, premultiplied = false, separate = false, flipH = false, flipV = false;
    // Pointers libtiff returns into its own directory for the red, green and blue maps, each with
    // 2^bits entries.
    const std::uint16_t* map[3] = {};
    bool map16 = false;
};

// The bytes libtiff allocates for the first directory's values that do not fit in their entries, read from the
// directory itself before libtiff is opened: each is within its single-allocation cap, but many tags may point at
// one large blob. Libtiff 4.5.0 has no option for the total of its allocations.
std::optional<std::uint64_t> tiffDirectoryBytes(const File& file) {
    std::uint8_t h[8];
    if (!file.readAt(0, h, sizeof h)) return std::nullopt;
    // Byte order comes from the first byte: 'I' reads little-endian, anything else big-endian.
    const bool little = h[0] == 'I';
    const auto u16 = [&](const std::uint8_t* p) { return little ? le16(p) : be16(p); };
    const auto u32 = [&](const std::uint8_t* p) { return little ? le32(p) : be32(p); };
    std::uint8_t count[2];
    if (!file.readAt(u32(h + 4), count, sizeof count)) return std::nullopt;
    // Each classic directory entry is 12 bytes: tag, type, count, then the value or its offset.
    std::vector<std::uint8_t> entries(std::size_t(u16(count)) * 12);
    if (!file.readAt(std::uint64_t(u32(h + 4)) + 2, entries.data(), entries.size())) return std::nullopt;
    // Bytes per value for each TIFF field type number; unknown types count 0 and are left out of
    // the total.
    static constexpr std::uint64_t typeSize[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
    std::uint64_t total = 0;
    for (std::size_t at = 0; at < entries.size(); at += 12) {
        const std::uint32_t type = u16(&entries[at + 2]);
        const std::uint64_t n = u32(&entries[at + 4]), size = type < 19 ? typeSize[type] : 0;
        // A SHORT entry (type 3) with count 2 fits its 4 bytes and adds nothing, while count 3
        // adds 6.
        if (size && n * size > 4) total += n * size;  // the values that do not fit in their entry
    }
    return total;
}

// Reads the first directory's tags and keeps only unsigned samples in the photometrics and depths
// that colour() can turn into pixels.
std::optional<TiffLayout> tiffLayout(TIFF* tif, const PictureLimits& limits) {
    TiffLayout t;
    std::uint16_t planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT, orientation = ORIENTATION_TOPLEFT;
    std::uint16_t compression = COMPRESSION_NONE, extraCount = 0;
    std::uint16_t* extra = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height)) return std::nullopt;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &t.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    if (!acceptable(t.width, t.height, limits) || format != SAMPLEFORMAT_UINT) return std::nullopt;
    // Without a photometric tag it is guessed from the colour samples, the total minus the extra
    // ones: 1 is grey with black at zero, 3 is RGB.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric)) {
        const int colours = t.samples - extraCount;
        if (colours != 1 && colours != 3) return std::nullopt;
        t.photometric = colours == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
    }
    if (t.photometric == PHOTOMETRIC_YCBCR) {
        // libtiff's JPEG codec converts to RGB itself; other YCbCr layouts are not read here.
        if (compression != COMPRESSION_JPEG || !TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) return std::nullopt;
        // Once the JPEG codec hands back RGB, the rest of the decoder treats the image as plain
        // RGB.
        t.photometric = PHOTOMETRIC_RGB;
    }
    const std::uint16_t b = t.bits;
    switch (t.photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            if (b != 1 && b != 2 && b != 4 && b != 8 && b != 16) return std::nullopt;
            break;
        case PHOTOMETRIC_PALETTE: {
            if ((b != 1 && b != 2 && b != 4 && b != 8) ||
                !TIFFGetField(tif, TIFFTAG_COLORMAP, &t.map[0], &t.map[1], &t.map[2]))
                return std::nullopt;
            // Old writers put 8-bit values in the 16-bit map.
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < (1 << b); ++i) t.map16 = t.map16 || t.map[c][i] >= 256;
            break;
        }
        case PHOTOMETRIC_RGB:
            if (b != 8 && b != 16) return std::nullopt;
            t.colours = 3;
            break;
        case PHOTOMETRIC_SEPARATED: {
            std::uint16_t inks = INKSET_CMYK;
            TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inks);
            if (b != 8 || inks != INKSET_CMYK) return std::nullopt;
            // CMYK uses four colour samples, so an alpha sample, if present, is the fifth.
            t.colours = 4;
            break;
        }
        default: return std::nullopt;
    }
    // Fewer samples than the photometric's colours cannot be read as colour.
    if (t.samples < t.colours) return std::nullopt;
    // An alpha sample as libtiff's own RGBA reader takes it; only an associated one is stored premultiplied.
    if (t.samples > t.colours) {
        const std::uint16_t kind = extraCount ? extra[0] : EXTRASAMPLE_UNSPECIFIED;
        t.alpha = kind == EXTRASAMPLE_ASSOCALPHA || kind == EXTRASAMPLE_UNASSALPHA ||
                  (t.samples > 3 && (extraCount > 0 || t.photometric == PHOTOMETRIC_RGB));
        t.premultiplied = t.alpha && kind == EXTRASAMPLE_ASSOCALPHA;
    }
    t.kept = std::uint16_t(t.colours + (t.alpha ? 1 : 0));
    // A one-sample image is laid out alike in both planar forms, so it is read as contiguous.
    t.separate = planar == PLANARCONFIG_SEPARATE && t.samples > 1;
    t.flipH = orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_RIGHTTOP ||
              orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_RIGHTBOT;
    // The four orientations with rows and columns swapped are handled here only by these two
    // flips.
    t.flipV = orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_RIGHTBOT ||
              orientation == ORIENTATION_BOTLEFT || orientation == ORIENTATION_LEFTBOT;
    return t;
}

// The samples of the corner and of the window, gathered strip by strip or tile by tile, then made colours.
class TiffSamples {
public:
    // window_ holds kept 16-bit samples for every canvas pixel; corner_ holds those of the image's
    // top-left pixel, found in the file at cornerRow_ and cornerColumn_.
    TiffSamples(const TiffLayout& t, Canvas& canvas) : t_(t), canvas_(canvas) {
        window_.resize(std::size_t(canvas.columns()) * canvas.rows() * t.kept);
        corner_.resize(t.kept);
        cornerRow_ = fileRow(0);
        cornerColumn_ = t.flipH ? t.width - 1 : 0;
        // firstColumn_ is the file column read first for the window; flipped, the window's right
        // edge comes first, so width 100, left 10 and 20 columns give 70.
        firstColumn_ = t.flipH ? t.width - canvas.left() - canvas.columns() : canvas.left();
    }

    // Maps an image row to its file row, and a file row back, since the vertical flip is its own
    // inverse.
    std::uint32_t fileRow(std::uint32_t y) const { return t_.flipV ? t_.height - 1 - y : y; }
    std::uint32_t cornerRow() const { return cornerRow_; }
    std::uint32_t cornerColumn() const { return cornerColumn_; }
    std::uint32_t firstColumn() const { return firstColumn_; }
    bool windowHas(std::uint32_t row) const { return canvas_.inWindow(fileRow(row)); }

    // Row `row` of the file, holding columns from `first` on (`count` of them) with `perPixel` samples each, the
    // first of which is sample `sample`.
    void take(std::uint32_t row, std::uint32_t sample, const std::uint8_t* data, std::uint32_t first,
              std::uint32_t count, std::uint32_t perPixel) {
        const auto value = [&](std::uint32_t column, std::uint32_t s) -> std::uint16_t {
            const std::size_t i = std::size_t(column - first) * perPixel + s;
            switch (t_.bits) {
                case 8: return data[i];
                case 16: {
                    std::uint16_t v;
                    // memcpy because a 16-bit sample can sit at an address that is not aligned.
                    std::memcpy(&v, data + i * 2, 2);
                    return v;
                }
                default: {
                    const std::size_t bit = i * t_.bits;
                    // Sub-byte samples are packed most significant bit first: with 4 bits, sample
                    // 3 starts at bit 12, byte 1, shifted right by 8-4-4 = 0.
                    return std::uint16_t((data[bit / 8] >> (8 - t_.bits - bit % 8)) & ((1u << t_.bits) - 1));
                }
            }
        };
        // used stops the copy at the kept samples, so any extra sample past colour and alpha is
        // dropped; with separate planes perPixel is 1 and sample is the plane.
        const std::uint32_t end = first + count, used = std::min<std::uint32_t>(perPixel, t_.kept - sample);
        // The corner is taken whenever its row passes by and the piece covers its column, inside
        // the window or not.
        if (row == cornerRow_ && cornerColumn_ >= first && cornerColumn_ < end)
            for (std::uint32_t s = 0; s < used; ++s) corner_[sample + s] = value(cornerColumn_, s);
        if (!windowHas(row)) return;
        const std::uint32_t y = fileRow(row);  // the flip is its own inverse
        // Only the file columns inside the window are stored, so a strip or tile reaching past it
        // costs nothing more here.
        const std::uint32_t from = std::max(first, firstColumn_), to = std::min(end, firstColumn_ + canvas_.columns());
        for (std::uint32_t column = from; column < to; ++column) {
            const std::uint32_t x = t_.flipH ? t_.width - 1 - column : column;
            std::uint16_t* out = &window_[(std::size_t(y - canvas_.top()) * canvas_.columns() + (x - canvas_.left())) * t_.kept];
            for (std::uint32_t s = 0; s < used; ++s) out[sample + s] = value(column, s);
        }
    }

    // Must run after every strip or tile is taken: the corner and each window row are turned into
    // colours, and each row is reported written.
    void finish() {
        canvas_.setTopLeft(colour(corner_.data()));
        for (std::uint32_t y = 0; y < canvas_.rows(); ++y) {
            Color32* out = canvas_.windowRow(canvas_.top() + y);
            for (std::uint32_t x = 0; x < canvas_.columns(); ++x)
                out[x] = colour(&window_[(std::size_t(y) * canvas_.columns() + x) * t_.kept]);
            canvas_.written(canvas_.top() + y);
        }
    }

private:
    Color32 colour(const std::uint16_t* s) const {
        const std::uint32_t max = (1u << t_.bits) - 1;
        const auto v8 = [&](std::uint16_t v) { return scaleTo8(v, max); };
        Color32 c;
        switch (t_.photometric) {
            case PHOTOMETRIC_MINISWHITE: c.r = c.g = c.b = std::uint8_t(255 - v8(s[0])); break;
            case PHOTOMETRIC_MINISBLACK: c.r = c.g = c.b = v8(s[0]); break;
            case PHOTOMETRIC_PALETTE: {
                // A 16-bit map gives its high byte; a map of 8-bit values is used as it is.
                const auto entry = [&](int k) { return std::uint8_t(t_.map16 ? t_.map[k][s[0]] >> 8 : t_.map[k][s[0]]); };
                c = {entry(0), entry(1), entry(2), 255};
                break;
            }
            case PHOTOMETRIC_SEPARATED: {
                const int k = 255 - s[3];
                c = {std::uint8_t(k * (255 - s[0]) / 255), std::uint8_t(k * (255 - s[1]) / 255),
                     std::uint8_t(k * (255 - s[2]) / 255), 255};
                break;
            }
            default: c = {v8(s[0]), v8(s[1]), v8(s[2]), 255};
        }
        if (!t_.alpha) return c;
        c.a = v8(s[t_.colours]);
        if (t_.premultiplied && c.a > 0) {
            // Premultiplying is undone with rounding and a cap at 255: r 64 at alpha 128 gives
            // (16320+64)/128 = 128.
            const auto straight = [&](std::uint8_t v) { return std::uint8_t(std::min(255, (v * 255 + c.a / 2) / c.a)); };
            c = {straight(c.r), straight(c.g), straight(c.b), c.a};
        }
        return c;
    }

    // Both are references, so the layout and the canvas must outlive these samples.
    const TiffLayout& t_;
    Canvas& canvas_;
    std::vector<std::uint16_t> window_, corner_;
    std::uint32_t cornerRow_ = 0, cornerColumn_ = 0, firstColumn_ = 0;
};

// Compressed strips decode from their first row on, so the rows before a needed one in its strip are read too.
bool tiffStrips(TIFF* tif, const TiffLayout& t, TiffSamples& samples, const std::vector<std::uint32_t>& rows,
                const PictureLimits& limits) {
    std::uint32_t perStrip = t.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &perStrip);
    // RowsPerStrip is held between 1 and the height, so a value of 0 or one past the image means a
    // single strip.
    perStrip = std::clamp<std::uint32_t>(perStrip, 1, t.height);
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    if (lineSize <= 0 || std::uint64_t(lineSize) > limits.singleAllocation) return false;
    // Separate planes are read once per kept sample with one sample per pixel; contiguous data is
    // one plane carrying all samples.
    const std::uint32_t planes = t.separate ? t.kept : 1, perPixel = t.separate ? 1 : t.samples;
    // The first row each needed one is decoded from: the row after the last one read where that lies in its strip.
    const auto firstRows = [&](const auto& each) {
        std::uint32_t next = 0;
        bool started = false;
        for (const std::uint32_t row : rows) {
            const std::uint32_t stripStart = row / perStrip * perStrip;
            const std::uint32_t from = compression == COMPRESSION_NONE                       ? row
                                       : started && next > stripStart && next <= row ? next
                                                                                     : stripStart;
            if (!each(row, from)) return false;
            started = true;
            next = row + 1;
        }
        return true;
    };
    std::uint64_t decoded = 0;
    // This first pass only counts the rows to decode, so their total is checked against
    // decodedBytes before any is read.
    firstRows([&](std::uint32_t row, std::uint32_t from) { return decoded += std::uint64_t(row - from + 1), true; });
    if (decoded * std::uint64_t(lineSize) * planes > limits.decodedBytes) return false;
    std::vector<std::uint8_t> line(static_cast<std::size_t>(lineSize));
    for (std::uint32_t plane = 0; plane < planes; ++plane) {
        const bool read = firstRows([&](std::uint32_t row, std::uint32_t from) {
            // libtiff holds a strip's compressed bytes whole while it decodes from them.
            if (TIFFGetStrileByteCount(tif, TIFFComputeStrip(tif, row, std::uint16_t(plane))) > limits.singleAllocation)
                return false;
            for (std::uint32_t r = from; r <= row; ++r)
                if (TIFFReadScanline(tif, line.data(), r, std::uint16_t(plane)) < 0) return false;
            // A strip scanline is a whole file row, so columns from 0 across the full width are
            // handed over.
            samples.take(row, plane, line.data(), 0, t.width, perPixel);
            return true;
        });
        if (!read) return false;
    }
    return true;
}

bool tiffTiles(TIFF* tif, const TiffLayout& t, TiffSamples& samples, const std::vector<std::uint32_t>& rows,
               Canvas& canvas, const PictureLimits& limits) {
    std::uint32_t tileWidth = 0, tileHeight = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight) ||
        tileWidth == 0 || tileHeight == 0)
        return false;
    const tmsize_t tileSize = TIFFTileSize(tif), rowSize = TIFFTileRowSize(tif);
    if (tileSize <= 0 || rowSize <= 0 || std::uint64_t(tileSize) > limits.singleAllocation) return false;
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileSize));
    const std::uint32_t planes = t.separate ? t.kept : 1, perPixel = t.separate ? 1 : t.samples;
    const std::uint32_t windowFirst = samples.firstColumn(), windowLast = windowFirst + canvas.columns() - 1;
    for (std::uint32_t plane = 0; plane < planes; ++plane) {
        for (std::size_t i = 0; i < rows.size();) {
            // Rows are in file order, so each band is the run of wanted rows sharing one row of
            // tiles.
            const std::uint32_t tileTop = rows[i] / tileHeight * tileHeight;
            std::size_t end = i;
            while (end < rows.size() && rows[end] < tileTop + tileHeight) ++end;
            // The tile columns this band of rows needs: the window's, and the corner's where it lies in the band.
            bool window = false, corner = false;
            for (std::size_t k = i; k < end; ++k) {
                window = window || samples.windowHas(rows[k]);
                corner = corner || rows[k] == samples.cornerRow();
            }
            std::vector<std::uint32_t> columns;
            if (corner) columns.push_back(samples.cornerColumn() / tileWidth);
            if (window)
                for (std::uint32_t c = windowFirst / tileWidth; c <= windowLast / tileWidth; ++c) columns.push_back(c);
            std::sort(columns.begin(), columns.end());
            columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
            for (const std::uint32_t c : columns) {
                // The index is needed only for the compressed byte count; TIFFReadTile decodes
                // that same tile by its coordinates.
                const std::uint32_t index = TIFFComputeTile(tif, c * tileWidth, tileTop, 0, std::uint16_t(plane));
                if (TIFFGetStrileByteCount(tif, index) > limits.singleAllocation ||
                    TIFFReadTile(tif, tile.data(), c * tileWidth, tileTop, 0, std::uint16_t(plane)) < 0)
                    return false;
                // The rightmost tile may reach past the image: width 100 with 64-wide tiles leaves
                // 36 columns in tile 1.
                const std::uint32_t count = std::min(tileWidth, t.width - c * tileWidth);
                for (std::size_t k = i; k < end; ++k)
                    samples.take(rows[k], plane, tile.data() + std::size_t(rows[k] - tileTop) * std::size_t(rowSize),
                                 c * tileWidth, count, perPixel);
            }
            i = end;
        }
    }
    return true;
}

}  // namespace

// The directory's value bytes are checked before libtiff opens it; libtiff then reads File through
// the callbacks, with its single allocations capped and its messages silenced.
Image decodeTiff(const File& file, ImageWindow window, const PictureLimits& limits) {
    const auto directory = tiffDirectoryBytes(file);
    if (!directory || *directory > limits.libraryMemory) return {};
    TiffIo io{&file};
    const std::unique_ptr<TIFFOpenOptions, Freeing<TIFFOpenOptions, TIFFOpenOptionsFree>> options(TIFFOpenOptionsAlloc());
    if (!options) return {};
    // Capped at 2^62 so the cast to tmsize_t stays positive.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(std::min<std::uint64_t>(limits.singleAllocation, 1ull << 62)));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quietTiff, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quietTiff, nullptr);
    const std::unique_ptr<TIFF, Freeing<TIFF, TIFFClose>> tif(TIFFClientOpenExt(
        "picture", "rm", &io, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap, tiffUnmap, options.get()));
    if (!tif) return {};
    const auto layout = tiffLayout(tif.get(), limits);
    if (!layout) return {};
    Canvas canvas(layout->width, layout->height, window);
    TiffSamples samples(*layout, canvas);
    // The file rows to read, the corner's and each window row's, sorted and without duplicates,
    // the order tiffStrips and tiffTiles both walk.
    std::vector<std::uint32_t> rows = {samples.cornerRow()};
    for (std::uint32_t y = canvas.top(); y <= canvas.lastRow(); ++y) rows.push_back(samples.fileRow(y));
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    const bool read = TIFFIsTiled(tif.get()) ? tiffTiles(tif.get(), *layout, samples, rows, canvas, limits)
                                             : tiffStrips(tif.get(), *layout, samples, rows, limits);
    if (!read) return {};
    // Only after every row is read are the gathered samples made colours.
    samples.finish();
    return canvas.finish();
}

}  // namespace s3d::picture
