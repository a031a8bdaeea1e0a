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

// What the header declares.
struct PnmHeader {
    bool bitmap = false, colour = false, ascii = false;
    std::uint32_t width = 0, height = 0, max = 1;

    int channels() const { return colour ? 3 : 1; }
    std::size_t sample_bytes() const { return max > 255 ? 2 : 1; }
};

// The kind, the sides and the maximum value, checked against the limits; the reader is left at
// the samples.
Result<PnmHeader> read_pnm_header(PnmReader& reader, const DecodeLimits& limits) {
    const std::span<const std::uint8_t> bytes = reader.bytes;
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '6')
        return create_error("not a PNM file");
    const int kind = bytes[1] - '0';
    PnmHeader header;
    header.bitmap = kind == 1 || kind == 4;
    header.colour = kind == 3 || kind == 6;
    header.ascii = kind <= 3;
    auto width = reader.number();
    auto height = reader.number();
    std::optional<std::uint32_t> maxval = 1;
    if (!header.bitmap)
        maxval = reader.number();
    if (!width || !height || !maxval)
        return create_error("PNM header is malformed");
    if (*maxval == 0 || *maxval > 65535)
        return create_error(fmt::format("PNM maximum value {} is out of range", *maxval));
    if (auto ok = check_image_size(*width, *height, limits, bytes.size()); !ok)
        return std::unexpected(std::move(ok.error()).context("creating image decoder"));
    if (!header.ascii)
        ++reader.at;  // one white-space byte ends the header
    header.width = *width, header.height = *height, header.max = *maxval;
    return header;
}

// The least the samples take, checked before the frame is made: binary rows as they are; in
// text, a digit a sample and a space between two (a bitmap's digits may touch).
std::size_t least_pnm_data(const PnmHeader& header) {
    const std::size_t samples = std::size_t(header.width) * header.height * std::size_t(header.channels());
    if (!header.ascii)
        return header.bitmap ? (std::size_t(header.width) + 7) / 8 * header.height : samples * header.sample_bytes();
    return header.bitmap ? samples : 2 * samples - 1;
}

// The pixel at (x, y) in B, G, R, A, its samples read from where the reader is (a binary
// bitmap's from its row); false when the data ends first.
bool read_pnm_pixel(PnmReader& reader, const PnmHeader& header, std::uint32_t x, std::uint32_t y, std::uint8_t* out) {
    out[3] = 255;
    if (header.bitmap) {
        std::optional<std::uint32_t> value;
        if (header.ascii)
            value = reader.bit();
        else
            value = (reader.bytes[reader.at + (std::size_t(header.width) + 7) / 8 * y + x / 8] >> (7 - x % 8)) & 1;
        if (!value)
            return false;
        out[0] = out[1] = out[2] = *value ? 0 : 255;  // 1 is black
        return true;
    }
    std::uint32_t sample[3] = {0, 0, 0};
    for (int c = 0; c < header.channels(); ++c) {
        if (header.ascii) {
            auto value = reader.number();
            if (!value)
                return false;
            sample[c] = *value;
        } else if (header.sample_bytes() == 2) {
            sample[c] = (reader.bytes[reader.at] << 8) | reader.bytes[reader.at + 1];
            reader.at += 2;
        } else {
            sample[c] = reader.bytes[reader.at++];
        }
    }
    auto scale = [max = header.max](std::uint32_t v) -> std::uint8_t {
        if (v > max)
            v = max;
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    };
    if (header.colour) {
        out[0] = scale(sample[2]), out[1] = scale(sample[1]), out[2] = scale(sample[0]);
    } else {
        out[0] = out[1] = out[2] = scale(sample[0]);
    }
    return true;
}

}  // namespace

Result<ImageFrame> decode_pnm(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    PnmReader reader{bytes};
    Result<PnmHeader> header = read_pnm_header(reader, limits);
    if (!header)
        return std::unexpected(std::move(header.error()));
    if (reader.at > bytes.size() || bytes.size() - reader.at < least_pnm_data(*header))
        return decode_error("PNM pixel data is truncated");
    ImageFrame frame;
    frame.width = header->width;
    frame.height = header->height;
    frame.pixels.resize(std::size_t(header->width) * header->height * 4);
    for (std::uint32_t y = 0; y < header->height; ++y) {
        for (std::uint32_t x = 0; x < header->width; ++x) {
            if (!read_pnm_pixel(reader, *header, x, y, &frame.pixels[(std::size_t(y) * header->width + x) * 4]))
                return decode_error("PNM pixel data is truncated");
        }
    }
    return frame;
}

}  // namespace lumo
