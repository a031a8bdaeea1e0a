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

// The data of every IDAT chunk the file holds, a chunk cut short counted as far as it goes.
std::uint64_t png_data_bytes(std::span<const std::uint8_t> bytes) {
    std::uint64_t total = 0;
    std::size_t at = 8;
    while (at + 12 <= bytes.size()) {
        const std::uint64_t length =
            (std::uint64_t(bytes[at]) << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3];
        const bool data = std::memcmp(bytes.data() + at + 4, "IDAT", 4) == 0;
        if (length > bytes.size() - at - 12) {
            if (data)
                total += bytes.size() - at - 8;
            break;
        }
        if (data)
            total += length;
        at += 12 + length;
    }
    return total;
}

// Deflate codes at most 258 bytes in two bits (a length and a distance of one bit each), so no
// stream gives more than 1,032 bytes for each of its own.
constexpr std::uint64_t MOST_INFLATED_A_BYTE = 1032;

// A file whose data is too short for its rows, as one cut short, is refused before its frame is
// made: its pixels (each as many bits as its depth times its channels) need at least this much
// deflate data whatever they hold.
Result<void> check_png_data(std::span<const std::uint8_t> bytes, const png_image& image) {
    const auto header = png_chunk(bytes, "IHDR");
    if (!header || header->size() < 13)
        return fail("PNG has no header");
    const std::uint32_t depth = (*header)[8], colour_type = (*header)[9];
    const std::uint32_t channels = colour_type == 2 ? 3 : colour_type == 4 ? 2 : colour_type == 6 ? 4 : 1;
    // Rounded down, and in this order so that no product passes 64 bits (libpng refuses a side
    // over 1,000,000).
    const std::uint64_t pixels = std::uint64_t(image.width) * image.height;
    const std::uint64_t least = pixels / (8 * MOST_INFLATED_A_BYTE) * depth * channels;
    if (const std::uint64_t data = png_data_bytes(bytes); data < least)
        return fail("PNG of {}x{} has {} bytes of data, fewer than the {} its rows need", image.width, image.height,
                    data, least);
    return {};
}

// libpng's simplified reader takes 16-bit samples without a gamma chunk as linear light and
// would brighten them on the way to 8 bits. They are encoded like 8-bit samples: read them
// unconverted and scale each to 8 bits.
bool reads_16_bit_samples(std::span<const std::uint8_t> bytes, const png_image& image) {
    return (image.format & PNG_FORMAT_FLAG_LINEAR) != 0 && !png_chunk(bytes, "gAMA") && !png_chunk(bytes, "sRGB");
}

// Everything a decode holds, counted before any of it is made: the frame, the 16-bit samples
// beside it when they are read, and libpng's rows (the row read, the one before it for the
// filters, and one of the output when it composes, each at most 8 bytes a pixel).
Result<void> check_png_decode_bytes(const png_image& image, bool sixteen_bit, const DecodeLimits& limits,
                                    std::uint64_t input_bytes) {
    const std::uint64_t pixels = std::uint64_t(image.width) * image.height;
    const std::uint64_t needed = pixels * (sixteen_bit ? 12 : 4) + 3 * (std::uint64_t(image.width) * 8 + 64);
    if (const std::uint64_t allowed = still_allowance(limits, input_bytes); needed > allowed)
        return fail(
            "PNG of {}x{} needs {} bytes to decode ({}libpng's rows beside the frame), more than the {} allowed",
            image.width, image.height, needed, sixteen_bit ? "its 16-bit samples and " : "", allowed);
    return {};
}

Result<ImageFrame> decode_png_16(png_image& image, ImageFrame frame) {
    image.format = PNG_FORMAT_BGRA | PNG_FORMAT_FLAG_LINEAR;
    std::vector<std::uint16_t> samples(std::size_t(image.width) * image.height * 4);
    if (!png_image_finish_read(&image, nullptr, samples.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return decode_error(std::move(message));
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
        return create_error(std::move(message));
    }
    const bool sixteen_bit = reads_16_bit_samples(bytes, image);
    Result<void> fits = check_image_size(image.width, image.height, limits, bytes.size());
    if (fits)
        fits = check_png_data(bytes, image);
    if (fits)
        fits = check_png_decode_bytes(image, sixteen_bit, limits, bytes.size());
    if (!fits) {
        png_image_free(&image);
        return std::unexpected(std::move(fits.error()).context("creating image decoder"));
    }
    if (sixteen_bit) {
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
        return decode_error(std::move(message));
    }
    apply_orientation(frame, png_orientation(bytes));
    return frame;
}

}  // namespace lumo
