// PNM (P1 to P6: bitmaps, grey maps and pixel maps, in text or binary), small enough to read here.

#include <cctype>
#include <cstring>
#include <string>
#include <utility>

#include "platform/image_decoders.hpp"

namespace lumo {

namespace {

struct PnmReader {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 2;

    void skip_space() {
        while (at < bytes.size()) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n')
                    ++at;
            } else if (std::isspace(bytes[at])) {
                ++at;
            } else {
                break;
            }
        }
    }
    std::optional<std::uint32_t> number() {
        skip_space();
        if (at >= bytes.size() || !std::isdigit(bytes[at]))
            return std::nullopt;
        std::uint64_t value = 0;
        while (at < bytes.size() && std::isdigit(bytes[at])) {
            value = value * 10 + (bytes[at++] - '0');
            if (value > 0xffffffffu)
                return std::nullopt;
        }
        return static_cast<std::uint32_t>(value);
    }
    // P1's samples may be written without separating spaces.
    std::optional<std::uint32_t> bit() {
        skip_space();
        if (at >= bytes.size() || (bytes[at] != '0' && bytes[at] != '1'))
            return std::nullopt;
        return static_cast<std::uint32_t>(bytes[at++] - '0');
    }
};

}  // namespace

Result<ImageFrame> decode_pnm(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '6')
        return create_error("not a PNM file");
    const int kind = bytes[1] - '0';
    const bool bitmap = kind == 1 || kind == 4;
    const bool colour = kind == 3 || kind == 6;
    const bool ascii = kind <= 3;
    PnmReader reader{bytes};
    auto width = reader.number();
    auto height = reader.number();
    std::optional<std::uint32_t> maxval = 1;
    if (!bitmap)
        maxval = reader.number();
    if (!width || !height || !maxval)
        return create_error("PNM header is malformed");
    if (*maxval == 0 || *maxval > 65535)
        return create_error(fmt::format("PNM maximum value {} is out of range", *maxval));
    if (auto ok = check_image_size(*width, *height, limits, bytes.size()); !ok)
        return std::unexpected(std::move(ok.error()).context("creating image decoder"));
    if (!ascii)
        ++reader.at;  // one white-space byte ends the header

    const std::uint32_t w = *width, h = *height, max = *maxval;
    const int channels = colour ? 3 : 1;
    const std::size_t sample_bytes = max > 255 ? 2 : 1;
    // The least the samples take, checked before the frame is made: binary rows as they are; in
    // text, a digit a sample and a space between two (a bitmap's digits may touch).
    const std::size_t samples = std::size_t(w) * h * std::size_t(channels);
    std::size_t need = 0;
    if (!ascii)
        need = bitmap ? (std::size_t(w) + 7) / 8 * h : samples * sample_bytes;
    else
        need = bitmap ? samples : 2 * samples - 1;
    if (reader.at > bytes.size() || bytes.size() - reader.at < need)
        return decode_error("PNM pixel data is truncated");
    ImageFrame frame;
    frame.width = w;
    frame.height = h;
    frame.pixels.resize(std::size_t(w) * h * 4);
    auto scale = [&](std::uint32_t v) -> std::uint8_t {
        if (v > max)
            v = max;
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    };
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* out = &frame.pixels[(std::size_t(y) * w + x) * 4];
            std::uint32_t sample[3] = {0, 0, 0};
            if (bitmap) {
                std::optional<std::uint32_t> value;
                if (ascii)
                    value = reader.bit();
                else
                    value = (bytes[reader.at + (std::size_t(w) + 7) / 8 * y + x / 8] >> (7 - x % 8)) & 1;
                if (!value)
                    return decode_error("PNM pixel data is truncated");
                std::uint8_t grey = *value ? 0 : 255;  // 1 is black
                out[0] = out[1] = out[2] = grey;
                out[3] = 255;
                continue;
            }
            for (int c = 0; c < channels; ++c) {
                if (ascii) {
                    auto value = reader.number();
                    if (!value)
                        return decode_error("PNM pixel data is truncated");
                    sample[c] = *value;
                } else if (sample_bytes == 2) {
                    sample[c] = (bytes[reader.at] << 8) | bytes[reader.at + 1];
                    reader.at += 2;
                } else {
                    sample[c] = bytes[reader.at++];
                }
            }
            if (colour) {
                out[0] = scale(sample[2]), out[1] = scale(sample[1]), out[2] = scale(sample[0]);
            } else {
                out[0] = out[1] = out[2] = scale(sample[0]);
            }
            out[3] = 255;
        }
    }
    return frame;
}

}  // namespace lumo
