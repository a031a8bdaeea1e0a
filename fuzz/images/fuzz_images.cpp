// Bytes through the sniffer and every raster decoder: the sniffed format when there is one,
// else the format named by the first byte, and the GIF and WebP frame readers. The caps are
// lowered so a hostile header cannot make a fuzzing run allocate gigabytes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "lumo/platform/image_decoding.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumo;
    const DecodeLimits limits{64ull * 1024 * 1024, 128ull * 1024 * 1024};
    std::span<const std::uint8_t> bytes(data, size);
    std::optional<ImageFormat> format = sniff_image_format(bytes);
    if (!format) {
        if (bytes.empty())
            return 0;
        static constexpr ImageFormat RASTERS[] = {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Webp,
                                                  ImageFormat::Gif, ImageFormat::Bmp,  ImageFormat::Tiff,
                                                  ImageFormat::Ico, ImageFormat::Pnm};
        format = RASTERS[bytes[0] % 8];
        bytes = bytes.subspan(1);
    }
    auto frames = decode_static_image(bytes, *format, limits);
    if (frames) {
        const ImageFrame& frame = frames->front();
        // Every frame holds exactly width x height pixels.
        if (frame.pixels.size() != std::size_t(frame.width) * frame.height * 4)
            __builtin_trap();
    }
    if (*format == ImageFormat::Gif)
        (void)decode_gif_frames(
            bytes, [](const Error&) {}, limits);
    if (*format == ImageFormat::Webp && webp_is_animated(bytes).value_or(false))
        (void)decode_webp_frames(
            bytes, [](const Error&) {}, limits);
    if (bytes.size() >= 8)
        (void)exif_orientation(bytes);
    return 0;
}
