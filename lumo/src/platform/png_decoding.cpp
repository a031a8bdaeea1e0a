// PNG through libpng's simplified reader.

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include <png.h>

#include "platform/image_decoders.hpp"

namespace lumo {
namespace {

// The data of the first chunk of the given type, found by walking the chunk list.
std::optional<std::span<const std::uint8_t>> png_chunk(std::span<const std::uint8_t> bytes, const char (&type)[5]) {
    std::size_t at = 8;
    while (at + 12 <= bytes.size()) {
        const std::uint64_t length =
            (std::uint64_t(bytes[at]) << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3];
        if (length > bytes.size() - at - 12)
            break;
        if (std::memcmp(bytes.data() + at + 4, type, 4) == 0)
            return bytes.subspan(at + 8, length);
        at += 12 + length;
    }
    return std::nullopt;
}

// The orientation of a PNG's eXIf chunk.
int png_orientation(std::span<const std::uint8_t> bytes) {
    if (auto exif = png_chunk(bytes, "eXIf"))
        return exif_block_orientation(*exif).value_or(1);
    return 1;
}

// libpng's simplified reader takes 16-bit samples without a gamma chunk as linear light and
// would brighten them on the way to 8 bits. They are encoded like 8-bit samples: read them
// unconverted and scale each to 8 bits.
Result<ImageFrame> decode_png_16(png_image& image, ImageFrame frame) {
    image.format = PNG_FORMAT_BGRA | PNG_FORMAT_FLAG_LINEAR;
    std::vector<std::uint16_t> samples(std::size_t(image.width) * image.height * 4);
    if (!png_image_finish_read(&image, nullptr, samples.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return std::unexpected(Error(std::move(message)).context("decoding image"));
    }
    for (std::size_t at = 0; at < samples.size(); at += 4) {
        const std::uint32_t alpha = samples[at + 3];
        for (int i = 0; i < 3; ++i) {
            // The linear form comes premultiplied.
            std::uint32_t value = samples[at + i];
            value = alpha == 0 ? 0 : std::min<std::uint32_t>(65535, (value * 65535 + alpha / 2) / alpha);
            frame.pixels[at + i] = static_cast<std::uint8_t>((value * 255 + 32767) / 65535);
        }
        frame.pixels[at + 3] = static_cast<std::uint8_t>((alpha * 255 + 32767) / 65535);
    }
    return frame;
}

}  // namespace

Result<ImageFrame> decode_png(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        std::string message = image.message;
        png_image_free(&image);
        return std::unexpected(Error(std::move(message)).context("creating image decoder"));
    }
    if (auto ok = check_image_size(image.width, image.height, limits, bytes.size()); !ok) {
        png_image_free(&image);
        return std::unexpected(std::move(ok.error()).context("creating image decoder"));
    }
    const bool sixteen_bit = (image.format & PNG_FORMAT_FLAG_LINEAR) != 0;
    if (sixteen_bit && !png_chunk(bytes, "gAMA") && !png_chunk(bytes, "sRGB")) {
        Result<ImageFrame> frame = decode_png_16(image, blank_frame(image.width, image.height));
        if (frame)
            apply_orientation(*frame, png_orientation(bytes));
        return frame;
    }
    image.format = PNG_FORMAT_BGRA;
    ImageFrame frame = blank_frame(image.width, image.height);
    if (!png_image_finish_read(&image, nullptr, frame.pixels.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return std::unexpected(Error(std::move(message)).context("decoding image"));
    }
    apply_orientation(frame, png_orientation(bytes));
    return frame;
}

}  // namespace lumo
