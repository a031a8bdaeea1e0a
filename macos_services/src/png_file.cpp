/*
 * Writes top-to-bottom BGRA rows through libpng as an 8-bit RGBA PNG, returning false if the file
 * cannot be opened, libpng fails or the close fails.
 */
#include "png_file.hpp"

#include <png.h>

#include <cstdio>

namespace macos_services {

bool write_bgra_png(const std::string& file, std::uint32_t width, std::uint32_t height, const std::uint8_t* bgra) {
    FILE* out = std::fopen(file.c_str(), "wbe");
    if (!out)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool written = false;
    // On an error, libpng jumps back here with a nonzero result, so writing stops, written stays
    // false and cleanup still runs.
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, out);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // Set after the header, so libpng swaps blue and red in each row as it writes.
        png_set_bgr(png);
        // Each row is width * 4 bytes; the size_t offset keeps, for example, y 30000 times width
        // 40000 times 4 from overflowing 32 bits.
        for (std::uint32_t y = 0; y < height; ++y)
            png_write_row(png, bgra + std::size_t{y} * width * 4);
        png_write_end(png, nullptr);
        written = true;
    }
    png_destroy_write_struct(&png, &info);
    // A failed close, such as an unflushed write, also gives false.
    return std::fclose(out) == 0 && written;
}

}  // namespace macos_services
