// WebP through libwebp: the still decoder and the animation's frames.

#include <cstdint>
#include <cstring>
#include <utility>

#include <webp/decode.h>
#include <webp/demux.h>

#include "lumo/support/log.hpp"
#include "platform/image_decoders.hpp"

namespace lumo {
namespace {

// The orientation of a WebP's EXIF chunk, found by walking the RIFF chunks.
int webp_orientation(std::span<const std::uint8_t> bytes) {
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::uint64_t length =
            bytes[at + 4] | (bytes[at + 5] << 8) | (bytes[at + 6] << 16) | (std::uint64_t(bytes[at + 7]) << 24);
        if (length > bytes.size() - at - 8)
            break;
        if (std::memcmp(bytes.data() + at, "EXIF", 4) == 0)
            return exif_block_orientation(bytes.subspan(at + 8, length)).value_or(1);
        at += 8 + length + (length & 1);
    }
    return 1;
}

}  // namespace

Result<ImageFrame> decode_webp_still(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        return std::unexpected(Error("invalid WebP header").context("creating image decoder"));
    if (auto ok = check_image_size(std::uint32_t(features.width), std::uint32_t(features.height), limits, bytes.size());
        !ok)
        return std::unexpected(std::move(ok.error()).context("creating image decoder"));
    ImageFrame frame = blank_frame(std::uint32_t(features.width), std::uint32_t(features.height));
    if (WebPDecodeBGRAInto(bytes.data(), bytes.size(), frame.pixels.data(), frame.pixels.size(), features.width * 4) ==
        nullptr) {
        // An animation's first frame is what a still decoder shows of it.
        if (features.has_animation) {
            auto all = decode_webp_frames(
                bytes, [](const Error&) {}, limits);
            if (all && !all->empty()) {
                ImageFrame first = std::move(all->front());
                first.delay = std::chrono::milliseconds(0);  // a still image does not wait
                return first;
            }
        }
        return std::unexpected(Error("invalid WebP image data").context("decoding image"));
    }
    apply_orientation(frame, webp_orientation(bytes));
    return frame;
}

Result<bool> webp_is_animated(std::span<const std::uint8_t> bytes) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        return fail("invalid WebP header");
    return features.has_animation != 0;
}

Result<std::vector<ImageFrame>> decode_webp_frames(std::span<const std::uint8_t> bytes, const SkippedFrame& skipped,
                                                   const DecodeLimits& limits) {
    WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    // The demuxer checks the header before the decoder allocates its canvas.
    WebPDemuxer* demux = WebPDemux(&data);
    if (demux == nullptr)
        return fail("invalid WebP container");
    std::uint32_t width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
    std::uint32_t height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    WebPDemuxDelete(demux);
    if (auto ok = check_image_size(width, height, limits, bytes.size()); !ok)
        return std::unexpected(std::move(ok.error()));
    const std::uint64_t most_bytes = std::min(limits.max_animation_bytes, input_allowance(limits, bytes.size()));
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    if (decoder == nullptr)
        return fail("invalid WebP animation");
    std::vector<ImageFrame> frames;
    std::uint64_t total = 0;
    int previous_timestamp = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        std::uint8_t* canvas = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder, &canvas, &timestamp)) {
            // The decoder cannot go past a broken frame: keep what came before it.
            skipped(Error("invalid WebP frame data"));
            break;
        }
        std::uint64_t frame_bytes = std::uint64_t(width) * height * 4;
        if (total + frame_bytes > most_bytes) {
            log::warn(log::PLATFORM, "animation exceeds {} bytes; keeping its first {} frames", most_bytes,
                      frames.size());
            break;
        }
        total += frame_bytes;
        ImageFrame frame;
        frame.width = width;
        frame.height = height;
        frame.pixels.assign(canvas, canvas + frame_bytes);
        frame.delay = std::chrono::milliseconds(timestamp - previous_timestamp);
        previous_timestamp = timestamp;
        frames.push_back(std::move(frame));
    }
    WebPAnimDecoderDelete(decoder);
    return frames;
}

}  // namespace lumo
