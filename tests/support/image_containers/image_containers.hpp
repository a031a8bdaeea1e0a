#pragma once
// Image containers written byte for byte, so that a test or a fuzz target can give any header
// value (a screen of 65,535 pixels square, a frame far past it, hundreds of scans) for a few
// bytes: GIFs of flat frames, grey JPEGs of one flat colour, PNGs and TIFFs of zero rows.

#include <cstdint>
#include <vector>

namespace image_containers {

using Bytes = std::vector<std::uint8_t>;

struct Rgb {
    std::uint8_t r, g, b;
};

// A GIF frame whose every pixel is one index of the colour table, in the rectangle given.
struct GifFrame {
    std::uint16_t left = 0, top = 0, width = 1, height = 1;
    std::uint8_t index = 0;     // below 128
    std::uint8_t disposal = 1;  // 0 to 3: unspecified, keep, to the background, to what was before
    std::uint16_t delay = 5;    // hundredths of a second
    bool transparent = false;   // its index is the transparent one
    bool interlaced = false;
    bool bad_data = false;                   // codes no decoder can follow (not in the table yet)
    std::uint64_t most_pixels = UINT64_MAX;  // data for no more pixels than this: a frame cut short
};

// A width x height screen with a 128-colour table (`colours` first, black after): each frame's
// data is one byte a pixel (minimum code size 7 and a clear code every 100 pixels keep every
// code one byte), then the end code.
Bytes gif(std::uint16_t width, std::uint16_t height, const std::vector<Rgb>& colours,
          const std::vector<GifFrame>& frames);

// The smallest GIF: a width x height screen (no colour table of its own) and one 1 x 1 frame at
// (left, top) with a two-colour table of its own, its one pixel `colour`: 35 bytes whatever the
// screen.
Bytes tiny_gif(std::uint16_t width, std::uint16_t height, std::uint16_t left, std::uint16_t top, Rgb colour);

// A grey JPEG of one flat colour (every coefficient 0: mid grey, 128), so that any size and any
// number of scans cost a few bytes. Baseline: one scan. Progressive: a DC scan (unless `dc_scan`
// is false), then `ac_scans` scans of the first AC coefficient, each the same run of empty blocks
// (a decoder takes a repeated scan as a warning only). `cut`: the file ends right after its
// first scan's header, as a file cut short.
struct FlatJpeg {
    std::uint16_t width = 8, height = 8;
    bool progressive = false;
    bool dc_scan = true;
    int ac_scans = 0;
    bool cut = false;
};
Bytes flat_grey_jpeg(const FlatJpeg& shape);

// A PNG of any size, depth (1, 2, 4, 8 or 16) and colour type (0, 2, 3, 4 or 6; a palette of one
// colour) whose rows are zeros, deflated into one IDAT: `rows` of them, so that fewer than
// `height` make a file cut short.
struct FlatPng {
    std::uint32_t width = 1, height = 1;
    std::uint8_t depth = 8, colour_type = 6;
    std::uint64_t rows = UINT64_MAX;
};
Bytes flat_png(const FlatPng& shape);

// An 8-bit grey TIFF, little-endian, its directory first, then its strips of `rows_per_strip`
// zero rows, uncompressed: `data_bytes` of them, so that fewer than the strips' make a file cut
// short.
struct FlatTiff {
    std::uint32_t width = 1, height = 1, rows_per_strip = 1;
    std::uint64_t data_bytes = UINT64_MAX;
};
Bytes flat_tiff(const FlatTiff& shape);

}  // namespace image_containers
