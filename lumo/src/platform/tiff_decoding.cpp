// TIFF through libtiff, read from memory.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <tiffio.h>

#include "platform/image_decoders.hpp"

namespace lumo {
namespace {

// The client handle that libtiff passes to every callback: a read-only view of the file, a cursor,
// and the first error reported.
struct TiffMemory {
    std::span<const std::uint8_t> bytes;
    toff_t position = 0;
    std::string error;
};

// Copies at most size bytes from the cursor; at or past the end it returns 0. For example, 20
// bytes asked at 90 of 100 gives 10.
tsize_t tiff_read(thandle_t handle, tdata_t buffer, tsize_t size) {
    auto* memory = static_cast<TiffMemory*>(handle);
    if (memory->position >= memory->bytes.size())
        return 0;
    tsize_t available = static_cast<tsize_t>(memory->bytes.size() - memory->position);
    tsize_t count = size < available ? size : available;
    std::memcpy(buffer, memory->bytes.data() + memory->position, static_cast<std::size_t>(count));
    memory->position += static_cast<toff_t>(count);
    return count;
}
// Writing is refused; the file is opened for reading only.
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
    auto* memory = static_cast<TiffMemory*>(handle);
    // The cursor is moved with no bounds check; a cursor past the end only makes later reads
    // return 0.
    toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? memory->position : memory->bytes.size();
    memory->position = base + offset;
    return memory->position;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t handle) { return static_cast<TiffMemory*>(handle)->bytes.size(); }
// Returning 0 declines mapping, so libtiff reads through tiff_read; the "m" in the open mode also
// turns mapping off.
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

int tiff_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
    char text[512];
    // Messages longer than the buffer are cut short by vsnprintf.
    std::vsnprintf(text, sizeof text, format, args);
    auto* memory = static_cast<TiffMemory*>(user);
    // Only the first error is kept, since later ones usually follow from it; returning 1 stops
    // libtiff's default handler.
    if (memory->error.empty())
        memory->error = module != nullptr ? fmt::format("{}: {}", module, text) : std::string(text);
    return 1;
}
// Warnings are ignored.
int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// A strip or tile that reaches past the end of the file is data cut short: the file is refused
// before its frame is made.
Result<void> check_tiff_data(TIFF* tiff, std::uint64_t file_bytes) {
    const bool tiled = TIFFIsTiled(tiff) != 0;
    const std::uint32_t pieces = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    for (std::uint32_t piece = 0; piece < pieces; ++piece) {
        const std::uint64_t offset = TIFFGetStrileOffset(tiff, piece);
        const std::uint64_t count = TIFFGetStrileByteCount(tiff, piece);
        // The offset is tested first so the subtraction cannot wrap. For example, with a 1000-byte
        // file, offset 900 and count 200 are refused because 200 exceeds 100.
        if (offset > file_bytes || count > file_bytes - offset)
            return fail("TIFF {} {} reaches past the end of the file's {} bytes", tiled ? "tile" : "strip", piece,
                        file_bytes);
    }
    return {};
}

// Everything the decode holds, counted before the frame is made: the frame, and the strip or tile
// libtiff decodes into (one a plane when the planes are stored apart).
Result<void> check_tiff_decode_bytes(TIFF* tiff, std::uint32_t width, std::uint32_t height, const DecodeLimits& limits,
                                     std::uint64_t input_bytes) {
    // Defaulted reads fill in the TIFF default when a tag is absent.
    std::uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const std::uint64_t piece = TIFFIsTiled(tiff) != 0 ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff);
    // For example, 100x100 with a 3000-byte strip and 3 separate planes needs 40000 + 9000 =
    // 49000.
    const std::uint64_t needed =
        std::uint64_t(width) * height * 4 + piece * (planar == PLANARCONFIG_SEPARATE ? samples : 1u);
    if (const std::uint64_t allowed = still_allowance(limits, input_bytes); needed > allowed)
        return fail("TIFF of {}x{} needs {} bytes to decode (its strips beside the frame), more than the {} allowed",
                    width, height, needed, allowed);
    return {};
}

}  // namespace

Result<ImageFrame> decode_tiff(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    TiffMemory memory{bytes, 0, {}};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_error, &memory);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_warning, &memory);
    // No single libtiff allocation may exceed what is still allowed for this decode.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(still_allowance(limits, bytes.size())));
    TIFF* tiff = TIFFClientOpenExt("memory", "rm", &memory, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                                   tiff_map, tiff_unmap, options);
    // The options are freed right after opening; memory, which the handlers point to, lives until
    // after every TIFFClose below.
    TIFFOpenOptionsFree(options);
    if (tiff == nullptr)
        return std::unexpected(
            Error(memory.error.empty() ? "not a TIFF file" : memory.error).context("creating image decoder"));
    std::uint32_t width = 0, height = 0;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    // Width and height stay 0 when their tags are missing.
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    Result<void> fits = check_image_size(width, height, limits, bytes.size());
    if (fits)
        fits = check_tiff_data(tiff, bytes.size());
    if (fits)
        fits = check_tiff_decode_bytes(tiff, width, height, limits, bytes.size());
    if (!fits) {
        // Every return after a successful open closes tiff first.
        TIFFClose(tiff);
        return std::unexpected(std::move(fits.error()).context("creating image decoder"));
    }
    ImageFrame frame = blank_frame(width, height);
    // Asked for the file's own orientation, libtiff hands the rows as stored; the orientation is
    // then applied once, below, like every other format's.
    if (!TIFFReadRGBAImageOriented(tiff, width, height, reinterpret_cast<std::uint32_t*>(frame.pixels.data()),
                                   orientation, 0)) {
        TIFFClose(tiff);
        return std::unexpected(
            Error(memory.error.empty() ? "cannot read TIFF pixels" : memory.error).context("decoding image"));
    }
    TIFFClose(tiff);
    // ABGR words: R, G, B, A bytes in memory, premultiplied by libtiff whatever the file's alpha.
    for (std::size_t i = 0; i < frame.pixels.size(); i += 4) {
        std::uint8_t* p = &frame.pixels[i];
        // Swapping bytes 0 and 2 turns RGBA into the BGRA order of the frame.
        std::swap(p[0], p[2]);
        // Alpha 0 and 255 are left as they are; other values are unpremultiplied with rounding.
        // For example, a channel of 64 at alpha 128 gives (16320 + 64) / 128 = 128.
        if (p[3] != 0 && p[3] != 255)
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + p[3] / 2u) / p[3]));
    }
    // An orientation outside 1 to 8 is treated as 1, upright.
    apply_orientation(frame, orientation >= 1 && orientation <= 8 ? orientation : 1);
    return frame;
}

}  // namespace lumo
