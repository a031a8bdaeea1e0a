// WebP through libwebp: the still decoder and the animation's frames.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include <webp/decode.h>
#include <webp/demux.h>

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

// What libwebp holds beside the pixels it writes while it decodes an image of these features: a
// lossless image (or a frame of an animation, which may be one) its whole ARGB form and a few rows
// of cache, a lossy one with alpha its alpha plane and that plane's own lossless form, any of them
// a few rows.
std::uint64_t webp_working_bytes(const WebPBitstreamFeatures& features) {
    const std::uint64_t width = std::uint64_t(std::max(0, features.width));
    const std::uint64_t pixels = width * std::uint64_t(std::max(0, features.height));
    const std::uint64_t rows = 256 * width;
    if (features.format != 1)
        return 4 * pixels + rows;
    return (features.has_alpha ? 3 * pixels : 0) + rows;
}

// The most libwebp holds to decode any one frame of an animation beside the canvases.
std::uint64_t webp_most_frame_working_bytes(WebPDemuxer* demux) {
    std::uint64_t most = 0;
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux, 1, &frame))
        return 0;
    do {
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &features) == VP8_STATUS_OK)
            most = std::max(most, webp_working_bytes(features));
    } while (WebPDemuxNextFrame(&frame));
    WebPDemuxReleaseIterator(&frame);
    return most;
}

Result<void> check_webp_decode_bytes(std::uint64_t needed, std::uint32_t width, std::uint32_t height,
                                     std::uint64_t allowed) {
    if (needed > allowed)
        return fail(
            "WebP of {}x{} needs {} bytes to decode (libwebp's own buffers beside the frame), more than the {} "
            "allowed",
            width, height, needed, allowed);
    return {};
}

// A file shorter than its RIFF header says was cut short: refused before any frame is made.
Result<void> check_webp_length(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 12)
        return fail("WebP of {} bytes has no RIFF header", bytes.size());
    const std::uint64_t riff = 8 + (bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (std::uint64_t(bytes[7]) << 24));
    if (riff > bytes.size())
        return fail("WebP's RIFF header says {} bytes, the file has {}", riff, bytes.size());
    return {};
}

struct WebpDemuxCloser {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};
using WebpDemux = std::unique_ptr<WebPDemuxer, WebpDemuxCloser>;

// An animation's first frame, which no frame before it blends with: decoded into its place on a
// clear canvas, as libwebp's animation decoder makes a key frame, without the decoder's two
// canvases or the frames after it.
Result<ImageFrame> decode_webp_first_frame(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                           std::uint32_t height, const DecodeLimits& limits) {
    WebPData data{bytes.data(), bytes.size()};
    WebpDemux demux(WebPDemux(&data));
    if (!demux)
        return create_error("invalid WebP container");
    WebPIterator first;
    if (!WebPDemuxGetFrame(demux.get(), 1, &first))
        return decode_error("WebP animation has no frame");
    WebPBitstreamFeatures features;
    const bool read = WebPGetFeatures(first.fragment.bytes, first.fragment.size, &features) == VP8_STATUS_OK;
    const std::uint64_t needed = std::uint64_t(width) * height * 4 + (read ? webp_working_bytes(features) : 0);
    if (auto fits = check_webp_decode_bytes(needed, width, height, still_allowance(limits, bytes.size())); !fits) {
        WebPDemuxReleaseIterator(&first);
        return std::unexpected(std::move(fits.error()).context("creating image decoder"));
    }
    ImageFrame frame = blank_frame(width, height);
    // The demuxer keeps every frame inside the canvas.
    const std::size_t offset = (std::size_t(first.y_offset) * width + std::size_t(first.x_offset)) * 4;
    const bool decoded =
        read && WebPDecodeBGRAInto(first.fragment.bytes, first.fragment.size, frame.pixels.data() + offset,
                                   frame.pixels.size() - offset, int(width) * 4) != nullptr;
    WebPDemuxReleaseIterator(&first);
    if (!decoded)
        return decode_error("invalid WebP image data");
    return frame;
}

}  // namespace

Result<ImageFrame> decode_webp_still(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        return create_error("invalid WebP header");
    const std::uint32_t width = std::uint32_t(features.width), height = std::uint32_t(features.height);
    Result<void> fits = check_image_size(width, height, limits, bytes.size());
    if (fits)
        fits = check_webp_length(bytes);
    if (!fits)
        return std::unexpected(std::move(fits.error()).context("creating image decoder"));
    // An animation's first frame is what a still decoder shows of it.
    if (features.has_animation)
        return decode_webp_first_frame(bytes, width, height, limits);
    const std::uint64_t needed = std::uint64_t(width) * height * 4 + webp_working_bytes(features);
    fits = check_webp_decode_bytes(needed, width, height, still_allowance(limits, bytes.size()));
    if (!fits)
        return std::unexpected(std::move(fits.error()).context("creating image decoder"));
    ImageFrame frame = blank_frame(width, height);
    if (WebPDecodeBGRAInto(bytes.data(), bytes.size(), frame.pixels.data(), frame.pixels.size(), features.width * 4) ==
        nullptr)
        return decode_error("invalid WebP image data");
    apply_orientation(frame, webp_orientation(bytes));
    return frame;
}

Result<bool> webp_is_animated(std::span<const std::uint8_t> bytes) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        return fail("invalid WebP header");
    return features.has_animation != 0;
}

// The decoder holds two canvases (the frame it composes and the one before it, disposed) and what
// libwebp needs for one frame; they count with the frames kept against the animation's cap.
Result<std::vector<ImageFrame>> decode_webp_frames(std::span<const std::uint8_t> bytes, const SkippedFrame& skipped,
                                                   const DecodeLimits& limits) {
    WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    // The demuxer checks the header before the decoder allocates its canvas.
    WebpDemux demux(WebPDemux(&data));
    if (!demux)
        return fail("invalid WebP container");
    const std::uint32_t width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
    const std::uint32_t height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    if (auto ok = check_image_size(width, height, limits, bytes.size()); !ok)
        return std::unexpected(std::move(ok.error()));
    if (auto ok = check_webp_length(bytes); !ok)
        return std::unexpected(std::move(ok.error()));
    const std::uint64_t frame_bytes = std::uint64_t(width) * height * 4;
    const std::uint64_t working = 2 * frame_bytes + webp_most_frame_working_bytes(demux.get());
    demux.reset();
    const std::uint64_t most_bytes = std::min(limits.max_animation_bytes, input_allowance(limits, bytes.size()));
    std::vector<ImageFrame> frames;
    if (working + frame_bytes > most_bytes) {
        warn_animation_capped(most_bytes, 0);
        return frames;
    }
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    if (decoder == nullptr)
        return fail("invalid WebP animation");
    std::uint64_t total = 0;
    int previous_timestamp = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        if (working + total + frame_bytes > most_bytes) {
            warn_animation_capped(most_bytes, frames.size());
            break;
        }
        std::uint8_t* canvas = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder, &canvas, &timestamp)) {
            // The decoder cannot go past a broken frame: keep what came before it.
            skipped(Error("invalid WebP frame data"));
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
