// Raster decoding: the first pixel of every format in B, G, R, A; sniffing; EXIF orientation
// applied once; GIF and WebP animations with broken frames; the size caps checked from the
// header before anything is allocated.

#include <gtest/gtest.h>

#include <zlib.h>
#include <algorithm>
#include <functional>
#include <iterator>
#include <string>

#include "elements/image_fixtures.hpp"
#include "image_containers.hpp"
#include "lumo/platform/image_decoding.hpp"
#include "lumo_test/log_capture.hpp"

namespace lumo {
namespace {

namespace fx = image_fixtures;
namespace ic = image_containers;

constexpr fx::Rgba FIRST{200, 100, 50, 255};
constexpr fx::Rgba FILL{10, 20, 30, 255};

std::array<int, 4> first_pixel(const ImageFrame& frame) {
    return {frame.pixels[0], frame.pixels[1], frame.pixels[2], frame.pixels[3]};
}

struct FormatCase {
    const char* name;
    ImageFormat format;
    std::function<fx::Bytes()> make;
    int tolerance;  // JPEG is lossy
};

TEST(ImageDecoding, FirstPixelOfEveryFormatComesOutAsBlueGreenRedAlpha) {
    const auto px = fx::pixels(4, 2, FIRST, FILL);
    const auto half = fx::pixels(4, 2, {200, 100, 50, 128}, FILL);
    const FormatCase cases[] = {
        {"png", ImageFormat::Png, [&] { return fx::png(4, 2, half); }, 0},
        {"jpeg", ImageFormat::Jpeg, [&] { return fx::jpeg(16, 16, fx::pixels(16, 16, FIRST, FIRST)); }, 3},
        {"webp", ImageFormat::Webp, [&] { return fx::webp(4, 2, half); }, 0},
        {"tiff", ImageFormat::Tiff, [&] { return fx::tiff(4, 2, half); }, 1},  // premultiplied on the way
        {"bmp", ImageFormat::Bmp, [&] { return fx::bmp(4, 2, px); }, 0},
        {"ico", ImageFormat::Ico, [&] { return fx::ico(4, 2, half); }, 0},
        {"pnm", ImageFormat::Pnm, [&] { return fx::ppm(4, 2, px); }, 0},
        {"gif", ImageFormat::Gif, [&] { return fx::gif(4, 2, {{FIRST}}); }, 0},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        fx::Bytes bytes = c.make();
        EXPECT_EQ(sniff_image_format(bytes), c.format);
        auto frames = decode_static_image(bytes, c.format);
        ASSERT_TRUE(frames) << frames.error().full_text();
        ASSERT_EQ(frames->size(), 1u);
        const bool has_alpha = c.format == ImageFormat::Png || c.format == ImageFormat::Webp ||
                               c.format == ImageFormat::Tiff || c.format == ImageFormat::Ico;
        std::array<int, 4> expected{50, 100, 200, has_alpha ? 128 : 255};
        std::array<int, 4> got = first_pixel(frames->front());
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(got[std::size_t(i)], expected[std::size_t(i)], c.tolerance) << "byte " << i;
        EXPECT_EQ(frames->front().delay.count(), 0);
    }
}

TEST(ImageDecoding, UnknownSignaturesAreNotRasterFormats) {
    const std::string texts[] = {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "plain text", "", "P7\n",
                                 "RIFF1234WAVE"};
    for (const std::string& text : texts)
        EXPECT_EQ(sniff_image_format(fx::Bytes(text.begin(), text.end())), std::nullopt) << text;
}

TEST(ImageDecoding, JpegExifOrientationsOneToEightAreAppliedOnce) {
    // Quadrants: red top left, green top right, blue bottom left, white bottom right.
    const fx::Rgba R{255, 0, 0, 255}, G{0, 255, 0, 255}, B{0, 0, 255, 255}, W{255, 255, 255, 255};
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            const fx::Rgba& c = y < 8 ? (x < 16 ? R : G) : (x < 16 ? B : W);
            rgba.insert(rgba.end(), c.begin(), c.end());
        }
    struct Case {
        int orientation;
        std::uint32_t width, height;
        fx::Rgba top_left, top_right;
    };
    const Case cases[] = {
        {1, 32, 16, R, G}, {2, 32, 16, G, R}, {3, 32, 16, W, B}, {4, 32, 16, B, W},
        {5, 16, 32, R, B}, {6, 16, 32, B, R}, {7, 16, 32, W, G}, {8, 16, 32, G, W},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        auto frames = decode_static_image(fx::jpeg(32, 16, rgba, c.orientation), ImageFormat::Jpeg);
        ASSERT_TRUE(frames) << frames.error().full_text();
        const ImageFrame& frame = frames->front();
        ASSERT_EQ(frame.width, c.width);
        ASSERT_EQ(frame.height, c.height);
        auto near = [&](std::size_t at, const fx::Rgba& rgb) {
            const std::uint8_t* p = &frame.pixels[at];
            return std::abs(p[0] - rgb[2]) < 40 && std::abs(p[1] - rgb[1]) < 40 && std::abs(p[2] - rgb[0]) < 40;
        };
        EXPECT_TRUE(near(0, c.top_left));
        EXPECT_TRUE(near(std::size_t(frame.width - 1) * 4, c.top_right));
    }
}

TEST(ImageDecoding, TiffWithOrientationThreeIsTurnedOnce) {
    auto frames = decode_static_image(fx::tiff(4, 2, fx::pixels(4, 2, FIRST, FILL), 3), ImageFormat::Tiff);
    ASSERT_TRUE(frames) << frames.error().full_text();
    const ImageFrame& frame = frames->front();
    // The stored first pixel is now the last one; the first shows the fill.
    EXPECT_EQ(first_pixel(frame), (std::array<int, 4>{30, 20, 10, 255}));
    const std::size_t last = frame.pixels.size() - 4;
    EXPECT_EQ((std::array<int, 4>{frame.pixels[last], frame.pixels[last + 1], frame.pixels[last + 2],
                                  frame.pixels[last + 3]}),
              (std::array<int, 4>{50, 100, 200, 255}));
}

// The PNG with a chunk of the type and data (under 256 bytes) put right before its first IDAT.
fx::Bytes with_png_chunk(fx::Bytes png, const char (&type)[5], const fx::Bytes& data) {
    fx::Bytes chunk{0, 0, 0, std::uint8_t(data.size())};
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    std::uint32_t crc = std::uint32_t(crc32(0, chunk.data() + 4, uInt(chunk.size() - 4)));
    for (int s = 24; s >= 0; s -= 8)
        chunk.push_back(std::uint8_t(crc >> s));
    const char idat[] = {'I', 'D', 'A', 'T'};
    const auto data_chunk = std::search(png.begin() + 8, png.end(), std::begin(idat), std::end(idat)) - 4;
    png.insert(data_chunk, chunk.begin(), chunk.end());
    return png;
}

// A PNG with an eXIf chunk, and a WebP with an EXIF chunk (the VP8X flag is not needed for the
// reader to find it).
fx::Bytes with_png_exif(fx::Bytes png, int orientation) {
    return with_png_chunk(std::move(png), "eXIf",
                          {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, std::uint8_t(orientation),
                           0,   0,   0,  0, 0, 0, 0});
}

fx::Bytes with_webp_exif(fx::Bytes webp, int orientation) {
    const fx::Bytes chunk{'E',  'X',  'I', 'F', 26, 0, 0, 0, 'I',
                          'I',  42,   0,   8,   0,  0, 0, 1, 0,
                          0x12, 0x01, 3,   0,   1,  0, 0, 0, std::uint8_t(orientation),
                          0,    0,    0,   0,   0,  0, 0};
    webp.insert(webp.end(), chunk.begin(), chunk.end());
    const std::uint32_t riff = std::uint32_t(webp.size() - 8);
    std::memcpy(&webp[4], &riff, 4);
    return webp;
}

TEST(ImageDecoding, PngAndWebpExifOrientationIsAppliedToo) {
    const auto px = fx::pixels(4, 2, FIRST, FILL);
    struct Case {
        const char* name;
        ImageFormat format;
        fx::Bytes bytes;
    };
    const Case cases[] = {
        {"png", ImageFormat::Png, with_png_exif(fx::png(4, 2, px), 3)},
        {"webp", ImageFormat::Webp, with_webp_exif(fx::webp(4, 2, px), 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto frames = decode_static_image(c.bytes, c.format);
        ASSERT_TRUE(frames) << frames.error().full_text();
        EXPECT_EQ(first_pixel(frames->front()), (std::array<int, 4>{30, 20, 10, 255}));
        const auto& p = frames->front().pixels;
        EXPECT_EQ((std::array<int, 4>{p[p.size() - 4], p[p.size() - 3], p[p.size() - 2], p[p.size() - 1]}),
                  (std::array<int, 4>{50, 100, 200, 255}));
    }
}

TEST(ImageDecoding, GifFramesSkipTheBrokenOneAndKeepTheirDelays) {
    std::vector<std::string> skipped;
    auto frames = decode_gif_frames(fx::gif(4, 2, {{{255, 0, 0, 255}}, {{0, 255, 0, 255}, true}, {{0, 0, 255, 255}}}),
                                    [&](const Error& error) { skipped.push_back(error.full_text()); });
    ASSERT_TRUE(frames) << frames.error().full_text();
    ASSERT_EQ(frames->size(), 2u);
    EXPECT_EQ(skipped.size(), 1u);
    EXPECT_EQ(first_pixel((*frames)[0]), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(first_pixel((*frames)[1]), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ((*frames)[1].delay.count(), 50);
}

TEST(ImageDecoding, AGifFrameWhoseDataCannotBeDecodedIsSkippedAndTheFramesAfterItKept) {
    std::vector<std::string> skipped;
    auto frames =
        decode_gif_frames(fx::gif(4, 2, {{{255, 0, 0, 255}}, {{0, 255, 0, 255}, false, true}, {{0, 0, 255, 255}}}),
                          [&](const Error& error) { skipped.push_back(error.full_text()); });
    ASSERT_TRUE(frames) << frames.error().full_text();
    EXPECT_EQ(skipped.size(), 1u);
    ASSERT_EQ(frames->size(), 2u);
    EXPECT_EQ(first_pixel((*frames)[0]), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(first_pixel((*frames)[1]), (std::array<int, 4>{255, 0, 0, 255}));
}

TEST(ImageDecoding, SixteenBitPngWithoutGammaIsScaledNotBrightened) {
    const std::vector<std::uint16_t> row{0, 4096, 8192, 16384, 32768, 49152, 61440, 65535};
    auto frames = decode_static_image(fx::png_grey16(row), ImageFormat::Png);
    ASSERT_TRUE(frames) << frames.error().full_text();
    const ImageFrame& frame = frames->front();
    ASSERT_EQ(frame.width, row.size());
    for (std::size_t x = 0; x < row.size(); ++x) {
        SCOPED_TRACE(row[x]);
        const double expected = row[x] * 255.0 / 65535.0;
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(frame.pixels[x * 4 + std::size_t(channel)], expected, 1.0);
        EXPECT_EQ(frame.pixels[x * 4 + 3], 255);
    }
}

TEST(ImageDecoding, CmykJpegIsConvertedToItsColours) {
    for (fx::Rgba colour : {fx::Rgba{200, 100, 50, 255}, fx::Rgba{0, 0, 0, 255}, fx::Rgba{255, 255, 255, 255}}) {
        SCOPED_TRACE(testing::PrintToString(colour));
        auto frames = decode_static_image(fx::cmyk_jpeg(16, 16, colour), ImageFormat::Jpeg);
        ASSERT_TRUE(frames) << frames.error().full_text();
        std::array<int, 4> got = first_pixel(frames->front());
        std::array<int, 4> expected{colour[2], colour[1], colour[0], 255};
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(got[std::size_t(i)], expected[std::size_t(i)], 3) << "byte " << i;
    }
}

TEST(ImageDecoding, RunLengthBmpsDecodeRunsAbsoluteRunsAndLeaveSkippedPixelsClear) {
    const std::vector<fx::Rgba> palette{{10, 20, 30, 255}, {200, 100, 50, 255}, {0, 255, 0, 255}};
    struct Case {
        const char* name;
        int bits;
        fx::Bytes data;  // bottom row first
    };
    const Case cases[] = {
        // Bottom: two of 1, two of 2. Top: absolute 0 1 2 (padded), then the end: x = 3 is skipped.
        {"rle8", 8, {2, 1, 2, 2, 0, 0, 0, 3, 0, 1, 2, 0, 0, 1}},
        // The same pixels as two runs of nibble pairs, then an absolute run of three nibbles.
        {"rle4", 4, {2, 0x11, 2, 0x22, 0, 0, 0, 3, 0x01, 0x20, 0, 1}},
    };
    auto bgra = [&](std::size_t index) -> std::array<int, 4> {
        return {palette[index][2], palette[index][1], palette[index][0], 255};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto frames = decode_static_image(fx::rle_bmp(4, 2, c.bits, palette, c.data), ImageFormat::Bmp);
        ASSERT_TRUE(frames) << frames.error().full_text();
        const ImageFrame& frame = frames->front();
        auto at = [&](std::size_t x, std::size_t y) -> std::array<int, 4> {
            const std::uint8_t* p = frame.pixels.data() + (y * 4 + x) * 4;
            return {p[0], p[1], p[2], p[3]};
        };
        EXPECT_EQ(at(0, 0), bgra(0));
        EXPECT_EQ(at(1, 0), bgra(1));
        EXPECT_EQ(at(2, 0), bgra(2));
        EXPECT_EQ(at(3, 0), (std::array<int, 4>{0, 0, 0, 0}));
        EXPECT_EQ(at(0, 1), bgra(1));
        EXPECT_EQ(at(1, 1), bgra(1));
        EXPECT_EQ(at(2, 1), bgra(2));
        EXPECT_EQ(at(3, 1), bgra(2));
    }
    // Runs that stop before the image does are an error, not a read past the data.
    auto truncated = decode_static_image(fx::rle_bmp(4, 2, 8, palette, {2, 1, 0}), ImageFormat::Bmp);
    ASSERT_FALSE(truncated);
    EXPECT_NE(truncated.error().full_text().find("truncated"), std::string::npos);
}

// An absolute run of an odd number of bytes is followed by a pad byte, and a delta moves up as
// well as right: the pixel after each lands where a decoder that skipped either would not put it.
TEST(ImageDecoding, RunLengthBmpsSkipThePadAfterAnOddAbsoluteRunAndMoveUpOnADelta) {
    const std::vector<fx::Rgba> palette{{10, 20, 30, 255}, {200, 100, 50, 255}, {0, 255, 0, 255}};
    struct Case {
        const char* name;
        int bits;
        std::uint32_t width;
        fx::Bytes data;                 // bottom row first
        std::vector<std::string> rows;  // top row first, a palette index or '.' for clear
    };
    const Case cases[] = {
        // Bottom: 0 at x = 0, then a delta of one right and one up, then 1. Top: absolute 2 1 0
        // (three bytes, padded), then a run of one 2.
        {"rle8", 8, 4, {1, 0, 0, 2, 1, 1, 1, 1, 0, 0, 0, 3, 2, 1, 0, 0, 1, 2, 0, 1}, {"2102", "..1.", "0..."}},
        // The same with nibbles: the absolute run of five takes three bytes, padded.
        {"rle4",
         4,
         6,
         {1, 0x00, 0, 2, 1, 1, 1, 0x10, 0, 0, 0, 5, 0x21, 0x02, 0x10, 0, 1, 0x20, 0, 1},
         {"210212", "..1...", "0....."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto frames = decode_static_image(fx::rle_bmp(c.width, 3, c.bits, palette, c.data), ImageFormat::Bmp);
        ASSERT_TRUE(frames) << frames.error().full_text();
        const ImageFrame& frame = frames->front();
        for (std::size_t y = 0; y < 3; ++y) {
            std::string row;
            for (std::size_t x = 0; x < c.width; ++x) {
                const std::uint8_t* p = frame.pixels.data() + (y * c.width + x) * 4;
                char shown = '?';
                if (p[3] == 0)
                    shown = '.';
                for (std::size_t i = 0; i < palette.size(); ++i)
                    if (p[3] == 255 && p[0] == palette[i][2] && p[1] == palette[i][1] && p[2] == palette[i][0])
                        shown = static_cast<char>('0' + i);
                row += shown;
            }
            EXPECT_EQ(row, c.rows[y]) << "row " << y << " from the top";
        }
    }
}

TEST(ImageDecoding, AnimatedWebpGivesEveryFrameStillDecodingGivesTheFirst) {
    auto bytes = fx::animated_webp(
        4, 2,
        {fx::pixels(4, 2, {255, 0, 0, 255}, {255, 0, 0, 255}), fx::pixels(4, 2, {0, 255, 0, 255}, {0, 255, 0, 255}),
         fx::pixels(4, 2, {0, 0, 255, 255}, {0, 0, 255, 255})});
    EXPECT_EQ(webp_is_animated(bytes), true);
    EXPECT_EQ(webp_is_animated(fx::webp(4, 2, fx::pixels(4, 2, FIRST, FILL))), false);
    auto frames = decode_webp_frames(bytes, [](const Error&) { ADD_FAILURE(); });
    ASSERT_TRUE(frames) << frames.error().full_text();
    ASSERT_EQ(frames->size(), 3u);
    EXPECT_EQ(first_pixel((*frames)[2]), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ((*frames)[0].delay.count(), 100);
    auto still = decode_static_image(bytes, ImageFormat::Webp);
    ASSERT_TRUE(still) << still.error().full_text();
    EXPECT_EQ(first_pixel(still->front()), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(still->front().delay.count(), 0);  // a still image does not wait
}

// ---- Caps ----

fx::Bytes png_header(std::uint32_t w, std::uint32_t h) {
    fx::Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(std::uint8_t(v >> s));
    out.insert(out.end(), {8, 6, 0, 0, 0});
    std::uint32_t crc = std::uint32_t(crc32(0, out.data() + 12, 17));
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(std::uint8_t(crc >> s));
    // An empty IDAT (its CRC is fixed) and IEND: the header is all a decoder may read.
    out.insert(out.end(), {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xaf, 0x06, 0x1e});
    out.insert(out.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82});
    return out;
}

fx::Bytes bmp_header(std::int32_t w, std::int32_t h) {
    fx::Bytes out = fx::bmp(1, 1, fx::pixels(1, 1, FIRST, FIRST));
    std::memcpy(&out[18], &w, 4);
    std::memcpy(&out[22], &h, 4);
    return out;
}

fx::Bytes gif_header(std::uint16_t w, std::uint16_t h) {
    fx::Bytes out = fx::gif(1, 1, {{FIRST}});
    std::memcpy(&out[6], &w, 2);
    std::memcpy(&out[8], &h, 2);
    return out;
}

fx::Bytes text(std::string s) { return fx::Bytes(s.begin(), s.end()); }

TEST(ImageDecoding, HeadersClaimingHugeOrEmptyImagesFailBeforeAllocating) {
    struct Case {
        const char* name;
        ImageFormat format;
        fx::Bytes bytes;
        const char* cause;
    };
    const Case cases[] = {
        {"png huge", ImageFormat::Png, png_header(100000, 100000), "exceeds the limit"},
        {"bmp huge", ImageFormat::Bmp, bmp_header(100000, 100000), "exceeds the limit"},
        {"bmp top-down huge", ImageFormat::Bmp, bmp_header(100000, -100000), "exceeds the limit"},
        {"pnm huge", ImageFormat::Pnm, text("P6 100000 100000 255\n"), "exceeds the limit"},
        {"gif huge", ImageFormat::Gif, gif_header(65535, 65535), "exceeds the limit"},
        {"pnm zero width", ImageFormat::Pnm, text("P6 0 5 255\n"), "width or height of 0"},
        {"bmp zero height", ImageFormat::Bmp, bmp_header(5, 0), "width or height of 0"},
        {"gif zero width", ImageFormat::Gif, gif_header(0, 5), "width or height of 0"},
        // Under the cap, but far more than the few bytes after their headers could fill.
        {"png past its input", ImageFormat::Png, png_header(8000, 8000), "of input allow"},
        {"bmp past its input", ImageFormat::Bmp, bmp_header(8000, 8000), "of input allow"},
        {"pnm past its input", ImageFormat::Pnm, text("P6 8000 8000 255\n"), "of input allow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto frames = decode_static_image(c.bytes, c.format);
        ASSERT_FALSE(frames);
        EXPECT_EQ(frames.error().message(), "creating image decoder");
        EXPECT_NE(frames.error().full_text().find(c.cause), std::string::npos) << frames.error().full_text();
    }
}

// The frames kept and the canvas they are composed on (with a frame's row and indices) share the
// cap: under four frames' room, two are kept; under one frame's, none, since the canvas that
// composes it needs room too.
TEST(ImageDecoding, AnimationFramesAndTheirCanvasShareOneTotalCap) {
    constexpr std::uint64_t FRAME = 4 * 2 * 4;
    struct Case {
        std::uint64_t cap;
        std::size_t kept;
    };
    for (const Case& c : {Case{4 * FRAME, 2}, Case{FRAME, 0}}) {
        SCOPED_TRACE(c.cap);
        lumo_test::LogCapture logs;
        auto frames = decode_gif_frames(
            fx::gif(4, 2, {{FIRST}, {FILL}, {FIRST}}), [](const Error&) {}, DecodeLimits{MAX_IMAGE_BYTES, c.cap});
        ASSERT_TRUE(frames);
        EXPECT_EQ(frames->size(), c.kept);
        EXPECT_EQ(logs.messages(log::PLATFORM).size(), 1u);
    }
}

// ---- What a decode holds, bounded by its file ----

// The still decode of an animation is its first frame alone: 300 one-pixel frames on a
// 2040 x 2040 screen in 7.6 KB (each frame its own canvas, 5 GB together) give the first frame
// without composing the others, and so never meet the animation's cap. Each under a cap of one
// canvas: a decode that went on to the next frame would need the first one's copy beside the
// canvas, and fail.
TEST(ImageDecoding, TheStillOfAnAnimationIsItsFirstFrameComposedAlone) {
    std::vector<ic::GifFrame> pixels(300);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i].left = std::uint16_t(i * 6), pixels[i].top = std::uint16_t(i * 6), pixels[i].index = 1;
    const fx::Bytes gif = ic::gif(2040, 2040, {{10, 20, 30}, {200, 100, 50}}, pixels);
    ASSERT_LT(gif.size(), 8000u);
    const fx::Bytes webp = fx::animated_webp(4, 2, {fx::pixels(4, 2, FIRST, FIRST), fx::pixels(4, 2, FILL, FILL)});
    struct Case {
        const char* name;
        const fx::Bytes& bytes;
        ImageFormat format;
        DecodeLimits limits;
        std::uint32_t width;
    };
    const Case cases[] = {
        {"gif", gif, ImageFormat::Gif, {2040 * 2040 * 4 + 4096, MAX_IMAGE_BYTES}, 2040},
        {"webp", webp, ImageFormat::Webp, {MAX_IMAGE_BYTES, 4 * 2 * 4}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lumo_test::LogCapture logs;
        auto still = decode_static_image(c.bytes, c.format, c.limits);
        ASSERT_TRUE(still) << still.error().full_text();
        const ImageFrame& frame = still->front();
        ASSERT_EQ(frame.width, c.width);
        EXPECT_EQ(first_pixel(frame), (std::array<int, 4>{50, 100, 200, 255}));
        if (c.format == ImageFormat::Gif) {
            EXPECT_EQ(frame.pixels[(std::size_t(6) * c.width + 6) * 4 + 3], 0);  // the second frame's pixel
        }
        EXPECT_TRUE(logs.messages(log::PLATFORM).empty()) << logs.messages(log::PLATFORM).front();
    }
}

// A file whose data is too short for the pixels its header declares, as one cut short, is
// refused before its frame is made, whatever the cap and its size allow: an 8 KB PNG declaring
// 11,585 x 11,585 at 16 bits (it held 1.6 GB, its frame and its samples, before libpng found the
// data missing), the same at 8 bits (537 MB), a JPEG cut to a sixth of its blocks' least data
// (which libjpeg filled with grey), a TIFF of the same size whose strips pass the file's end, a
// WebP shorter than its RIFF header says. A PNG cut to a twentieth of its rows whose frame the
// caps and its size allow is refused as well, not left to libpng to find the data missing. A
// valid file that deflate packs nearly a thousandfold still decodes.
TEST(ImageDecoding, AFileCutShortIsRefusedBeforeItsFrameIsMade) {
    const std::uint64_t row16 = 1 + 11585 * 2;
    fx::Bytes jpeg = ic::flat_grey_jpeg({4000, 4000});
    jpeg.resize(5000);
    fx::Bytes webp = fx::webp(256, 256, fx::pixels(256, 256, FIRST, FILL));
    webp.resize(webp.size() / 2);
    struct Case {
        const char* name;
        fx::Bytes bytes;
        ImageFormat format;
        const char* cause;
    };
    const Case cases[] = {
        {"16-bit png", ic::flat_png({11585, 11585, 16, 0, 8'200'000 / row16}), ImageFormat::Png,
         "bytes of data, fewer than the"},
        {"8-bit png", ic::flat_png({11585, 11585, 8, 6, 8'200'000 / (1 + 11585 * 4)}), ImageFormat::Png,
         "bytes of data, fewer than the"},
        {"8-bit png within the caps", ic::flat_png({2000, 2000, 8, 6, 100}), ImageFormat::Png,
         "bytes of data, fewer than the"},
        {"jpeg", jpeg, ImageFormat::Jpeg, "bytes of data, fewer than the"},
        {"tiff", ic::flat_tiff({11585, 11585, 1024, 8000}), ImageFormat::Tiff, "reaches past the end"},
        {"webp", webp, ImageFormat::Webp, "RIFF header says"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.bytes.size(), 8300u);
        auto frames = decode_static_image(c.bytes, c.format);
        if (frames) {
            ADD_FAILURE() << "decoded";
            continue;
        }
        EXPECT_EQ(frames.error().message(), "creating image decoder");
        EXPECT_NE(frames.error().full_text().find(c.cause), std::string::npos) << frames.error().full_text();
    }
    const fx::Bytes packed = ic::flat_png({2000, 2000, 1, 0});
    ASSERT_LT(packed.size() * 800, 2000u * 2000 / 8);
    auto frames = decode_static_image(packed, ImageFormat::Png);
    ASSERT_TRUE(frames) << frames.error().full_text();
    EXPECT_EQ(frames->front().width, 2000u);
}

// What a decode holds beside its frame counts in the cap with it: a 16-bit PNG's samples (8
// bytes a pixel), a lossless WebP's own ARGB copy. Under a cap that holds the frame and a
// decoder's rows (libpng's three of 8 bytes a pixel) each is refused before anything is made;
// under one that holds the rest too, it decodes.
TEST(ImageDecoding, WhatADecodeHoldsBesideItsFrameCountsInItsCap) {
    const auto image = fx::pixels(64, 64, FIRST, FILL);
    struct Case {
        const char* name;
        fx::Bytes bytes;
        ImageFormat format;
    };
    const Case cases[] = {
        {"16-bit png", ic::flat_png({64, 64, 16, 6}), ImageFormat::Png},
        {"lossless webp", fx::webp(64, 64, image), ImageFormat::Webp},
    };
    constexpr std::uint64_t FRAME = 64 * 64 * 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr std::uint64_t ROWS = 3 * (64 * 8 + 64);
        auto refused = decode_static_image(c.bytes, c.format, DecodeLimits{FRAME + ROWS, FRAME + ROWS});
        if (refused) {
            ADD_FAILURE() << "decoded under a cap that holds its frame and rows alone";
        } else {
            EXPECT_EQ(refused.error().message(), "creating image decoder");
            EXPECT_NE(refused.error().full_text().find("bytes to decode"), std::string::npos)
                << refused.error().full_text();
        }
        auto decoded = decode_static_image(c.bytes, c.format, DecodeLimits{4 * FRAME, 4 * FRAME});
        ASSERT_TRUE(decoded) << decoded.error().full_text();
        EXPECT_EQ(decoded->front().pixels.size(), FRAME);
    }
}

// A PNG's least data is counted from its depth and channels (a pixel's bits need at least 1 bit
// of deflate data in 8 * 1,032), and the data a file holds from every IDAT chunk, one cut short
// as far as it goes: each count is read back at its value from the refusal.
TEST(ImageDecoding, APngsLeastDataAndTheDataItHoldsAreCountedAtTheirValue) {
    struct Case {
        const char* name;
        std::uint8_t depth, colour_type;
        std::uint64_t channels;
    };
    const Case cases[] = {
        {"1-bit grey", 1, 0, 1},
        {"8-bit grey", 8, 0, 1},
        {"16-bit grey", 16, 0, 1},
        {"8-bit rgb", 8, 2, 3},
        {"8-bit grey and alpha", 8, 4, 2},
        {"16-bit rgba", 16, 6, 4},
        // A palette index is one sample, whatever colours and alphas the palette holds.
        {"1-bit palette", 1, 3, 1},
        {"8-bit palette", 8, 3, 1},
    };
    constexpr std::uint32_t SIDE = 1000;
    constexpr std::uint64_t BLOCKS = std::uint64_t(SIDE) * SIDE / (8 * 1032);  // rounded down
    for (const Case& c : cases) {
        // The IDAT chunk's data follows the signature, IHDR's 25 bytes, a palette's PLTE of one
        // colour (15) and its own length and type.
        const std::size_t data_at = 8 + 25 + (c.colour_type == 3 ? 15 : 0) + 8;
        for (const bool cut : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (cut ? ", its data chunk cut short" : ""));
            fx::Bytes bytes = ic::flat_png({SIDE, SIDE, c.depth, c.colour_type, 1});
            ASSERT_EQ(std::string(bytes.begin() + data_at - 4, bytes.begin() + data_at), "IDAT");
            const std::uint64_t length = (std::uint64_t(bytes[data_at - 8]) << 24) | (bytes[data_at - 7] << 16) |
                                         (bytes[data_at - 6] << 8) | bytes[data_at - 5];
            ASSERT_GT(length, 4u);
            std::uint64_t data = length;
            if (cut) {
                bytes.resize(data_at + length - 3);  // without its last 3 bytes, its check and IEND
                data = length - 3;
            }
            auto frames = decode_static_image(bytes, ImageFormat::Png);
            ASSERT_FALSE(frames) << "decoded";
            const std::string expected =
                fmt::format("PNG of {}x{} has {} bytes of data, fewer than the {} its rows need", SIDE, SIDE, data,
                            BLOCKS * c.depth * c.channels);
            EXPECT_NE(frames.error().full_text().find(expected), std::string::npos)
                << frames.error().full_text() << "\nwanted: " << expected;
        }
    }
}

// A palette image holds one index a pixel, so deflate packs a flat one nearly a thousandfold as
// it does grey: counted as three samples a pixel, such a valid file was refused as cut short.
// Its colours and alphas come from its palette and its tRNS chunk.
TEST(ImageDecoding, APaletteImagePackedAThousandfoldDecodesWithItsAlpha) {
    constexpr std::uint32_t SIDE = 2000;
    const fx::Bytes opaque = ic::flat_png({SIDE, SIDE, 8, 3});  // one colour: 200, 100, 50
    // The file holds fewer bytes than three samples a pixel would need at least.
    ASSERT_LT(opaque.size(), std::uint64_t(SIDE) * SIDE / (8 * 1032) * 8 * 3);
    struct Case {
        const char* name;
        fx::Bytes bytes;
        int alpha;
    };
    const Case cases[] = {
        {"opaque", opaque, 255},
        {"half transparent", with_png_chunk(opaque, "tRNS", {128}), 128},
        {"transparent", with_png_chunk(opaque, "tRNS", {0}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto frames = decode_static_image(c.bytes, ImageFormat::Png);
        ASSERT_TRUE(frames) << frames.error().full_text();
        const ImageFrame& frame = frames->front();
        ASSERT_EQ(frame.width, SIDE);
        ASSERT_EQ(frame.height, SIDE);
        EXPECT_EQ(frame.pixels.size(), std::size_t(SIDE) * SIDE * 4);
        const std::size_t last = frame.pixels.size() - 4;
        for (const std::size_t at : {std::size_t(0), last}) {
            const std::array<int, 4> pixel{frame.pixels[at], frame.pixels[at + 1], frame.pixels[at + 2],
                                           frame.pixels[at + 3]};
            EXPECT_EQ(pixel[3], c.alpha) << "pixel at byte " << at;
            if (c.alpha != 0) {
                EXPECT_EQ(pixel, (std::array<int, 4>{50, 100, 200, c.alpha})) << "pixel at byte " << at;
            }
        }
    }
}

// What a PNG's decode holds is counted at its value: the frame (4 bytes a pixel), 16-bit samples
// beside it when it reads them (8 more), and libpng's three rows of 8 bytes a pixel and 64. Under
// a cap of exactly that it decodes; a byte less, and it is refused before anything is made.
TEST(ImageDecoding, APngDecodesUnderACapOfExactlyWhatItHolds) {
    struct Case {
        const char* name;
        std::uint8_t depth, colour_type;
        std::uint64_t bytes_a_pixel;
    };
    const Case cases[] = {
        {"8-bit rgba", 8, 6, 4},
        {"8-bit grey", 8, 0, 4},
        {"16-bit rgba", 16, 6, 12},
        {"16-bit grey", 16, 0, 12},
    };
    constexpr std::uint32_t WIDTH = 64, HEIGHT = 48;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fx::Bytes bytes = ic::flat_png({WIDTH, HEIGHT, c.depth, c.colour_type});
        const std::uint64_t held = std::uint64_t(WIDTH) * HEIGHT * c.bytes_a_pixel + 3 * (WIDTH * 8 + 64);
        auto refused = decode_static_image(bytes, ImageFormat::Png, DecodeLimits{held - 1, held - 1});
        if (refused) {
            ADD_FAILURE() << "decoded under a cap a byte short of what it holds";
        } else {
            const std::string expected = fmt::format("PNG of {}x{} needs {} bytes to decode", WIDTH, HEIGHT, held);
            EXPECT_NE(refused.error().full_text().find(expected), std::string::npos)
                << refused.error().full_text() << "\nwanted: " << expected;
        }
        auto decoded = decode_static_image(bytes, ImageFormat::Png, DecodeLimits{held, held});
        ASSERT_TRUE(decoded) << decoded.error().full_text();
        EXPECT_EQ(decoded->front().pixels.size(), std::size_t(WIDTH) * HEIGHT * 4);
    }
}

// The declared screen is the image's size, as browsers and ImageMagick show a GIF: frames that do
// not reach its edges leave them clear, and a frame that reaches past them is clipped, not lost.
TEST(ImageDecoding, GifFramesAreComposedOnTheDeclaredScreenAndClippedToIt) {
    struct Case {
        const char* name;
        std::uint16_t screen_w, screen_h;
        fx::GifFrame frame;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> drawn, clear;  // (x, y)
    };
    const Case cases[] = {
        {"a 4x4 frame inside a 10x10 screen",
         10,
         10,
         {FIRST, false, false, 3, 3, 4, 4},
         {{3, 3}, {6, 6}},
         {{0, 0}, {2, 3}, {7, 6}, {9, 9}}},
        {"a frame one pixel past a 4x2 screen", 4, 2, {FIRST, false, false, 1, 0, 4, 2}, {{1, 0}, {3, 1}}, {{0, 0}}},
        {"a frame past both edges", 6, 5, {FIRST, false, false, 4, 3, 9, 9}, {{4, 3}, {5, 4}}, {{3, 3}, {0, 0}}},
        {"a frame wholly outside", 4, 2, {FIRST, false, false, 10, 10, 2, 2}, {}, {{0, 0}, {3, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx::Bytes bytes = fx::gif(c.screen_w, c.screen_h, {c.frame});
        auto frames = decode_gif_frames(bytes, [](const Error& error) { FAIL() << error.full_text(); });
        ASSERT_TRUE(frames) << frames.error().full_text();
        ASSERT_EQ(frames->size(), 1u);
        const ImageFrame& frame = frames->front();
        EXPECT_EQ(frame.width, c.screen_w);
        EXPECT_EQ(frame.height, c.screen_h);
        ASSERT_EQ(frame.pixels.size(), std::size_t(c.screen_w) * c.screen_h * 4);
        auto alpha = [&](std::pair<std::uint32_t, std::uint32_t> at) {
            return frame.pixels[(std::size_t(at.second) * frame.width + at.first) * 4 + 3];
        };
        for (auto at : c.drawn)
            EXPECT_EQ(alpha(at), 255) << at.first << ", " << at.second;
        for (auto at : c.clear)
            EXPECT_EQ(alpha(at), 0) << at.first << ", " << at.second;
        // The still decoder shows the same.
        auto still = decode_static_image(bytes, ImageFormat::Gif);
        ASSERT_TRUE(still) << still.error().full_text();
        EXPECT_EQ(still->front().width, c.screen_w);
    }
}

// A 35-byte GIF declaring a 61,696 x 256 screen (63 MB) whose one pixel sits in its far corner:
// no file that small can ask for that much, so it is refused before the canvas is made; under a
// cap below its screen it is refused by the cap, as an oversized image of any format.
TEST(ImageDecoding, AGifScreenBeyondWhatItsFileOrTheCapAllowsIsRefusedWithTheReason) {
    const fx::Bytes bytes = ic::tiny_gif(61696, 256, 61695, 255, {200, 100, 50});
    ASSERT_EQ(bytes.size(), 35u);
    struct Case {
        const char* name;
        DecodeLimits limits;
        const char* cause;
    };
    const Case cases[] = {
        {"by its size", {}, "image of 61696x256 needs 63176704 bytes, more than 35 bytes of input allow"},
        {"by the cap", {32 << 20, 32 << 20, 1ull << 40}, "image of 61696x256 exceeds the limit of 33554432 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto frames = decode_gif_frames(
            bytes, [](const Error&) {}, c.limits);
        ASSERT_FALSE(frames);
        EXPECT_NE(frames.error().full_text().find(c.cause), std::string::npos) << frames.error().full_text();
    }
    // Small enough for what its bytes allow, the same file is its whole screen, the pixel at the
    // far corner.
    auto frames = decode_gif_frames(ic::tiny_gif(300, 200, 299, 199, {200, 100, 50}), [](const Error&) {});
    ASSERT_TRUE(frames) << frames.error().full_text();
    const ImageFrame& frame = frames->front();
    ASSERT_EQ(frame.width * frame.height, 300u * 200u);
    EXPECT_EQ(frame.pixels[frame.pixels.size() - 1], 255);
    EXPECT_EQ(frame.pixels[3], 0);
}

// ---- JPEG's cost before and while it decodes ----

std::array<int, 4> mid_grey{128, 128, 128, 255};

// A progressive file may repeat its scans without end, each going through every block of the
// image for a few bytes: past the scan limit it is refused, at it the file decodes.
TEST(ImageDecoding, AProgressiveJpegWithMoreScansThanTheLimitIsRefused) {
    struct Case {
        int ac_scans;
        bool decodes;
    };
    for (const Case& c : {Case{499, true}, Case{500, false}}) {
        SCOPED_TRACE(c.ac_scans);
        auto frames = decode_static_image(ic::flat_grey_jpeg({16, 16, true, true, c.ac_scans}), ImageFormat::Jpeg);
        ASSERT_EQ(frames.has_value(), c.decodes) << (frames ? "" : frames.error().full_text());
        if (c.decodes) {
            EXPECT_EQ(first_pixel(frames->front()), mid_grey);
        } else {
            EXPECT_EQ(frames.error().message(), "decoding image");
            EXPECT_NE(frames.error().full_text().find("JPEG has more than 500 scans"), std::string::npos)
                << frames.error().full_text();
        }
    }
}

// Under the scan limit, a DC scan and 300 AC scans of a 4000 x 4000 image (250,000 blocks each)
// in 42 KB: the blocks the scans go through pass what 42 KB allow, and the file is refused as
// they add up, before the scans that would pass it are read.
TEST(ImageDecoding, AProgressiveJpegWhoseScansGoThroughMoreBlocksThanItsSizeAllowsIsRefused) {
    const fx::Bytes bytes = ic::flat_grey_jpeg({4000, 4000, true, true, 300});
    ASSERT_LT(bytes.size(), 45000u);
    auto frames = decode_static_image(bytes, ImageFormat::Jpeg);
    ASSERT_FALSE(frames);
    EXPECT_EQ(frames.error().message(), "decoding image");
    EXPECT_NE(frames.error().full_text().find("scans go through"), std::string::npos) << frames.error().full_text();
    EXPECT_NE(frames.error().full_text().find("blocks, more than " + std::to_string(bytes.size()) + " bytes"),
              std::string::npos)
        << frames.error().full_text();

    // A few scans of the same image go through.
    auto few = decode_static_image(ic::flat_grey_jpeg({4000, 4000, true, true, 9}), ImageFormat::Jpeg);
    ASSERT_TRUE(few) << few.error().full_text();
    EXPECT_EQ(few->front().width, 4000u);
}

// A progressive decode keeps every block's coefficients (2 bytes each) beside the output: what it
// would reach is checked against the cap and the input's allowance before anything is allocated,
// including for a file cut right after its header (which libjpeg would fill with grey).
TEST(ImageDecoding, AJpegWhoseDecodeWouldPassItsMemoryLimitIsRefusedBeforeItStarts) {
    const DecodeLimits only_the_cap{16 << 20, 16 << 20, 1ull << 40};
    struct Case {
        const char* name;
        ic::FlatJpeg shape;
        DecodeLimits limits;
        const char* cause;
    };
    const Case cases[] = {
        // 12.96 MB of output under a 16 MiB cap, 6.48 MB of coefficients beside it.
        {"progressive, its output under the cap",
         {1800, 1800, true, true, 1},
         only_the_cap,
         "JPEG of 1800x1800 needs 19440000 bytes to decode (its scans keep every block's coefficients), more than "
         "the 16777216 allowed"},
        {"cut after its header",
         {11000, 11000, true, true, 0, true},
         {},
         "image of 11000x11000 needs 484000000 bytes, more than 152 bytes of input allow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fx::Bytes bytes = ic::flat_grey_jpeg(c.shape);
        auto frames = decode_static_image(bytes, ImageFormat::Jpeg, c.limits);
        ASSERT_FALSE(frames);
        EXPECT_EQ(frames.error().message(), "creating image decoder");
        EXPECT_NE(frames.error().full_text().find(c.cause), std::string::npos) << frames.error().full_text();
    }
    // The same image as one baseline scan needs no coefficients kept: it decodes under that cap.
    auto baseline = decode_static_image(ic::flat_grey_jpeg({1800, 1800}), ImageFormat::Jpeg, only_the_cap);
    ASSERT_TRUE(baseline) << baseline.error().full_text();
    EXPECT_EQ(first_pixel(baseline->front()), mid_grey);
}

TEST(ImageDecoding, TruncatedFilesFailWithTheirStage) {
    auto png = fx::png(4, 2, fx::pixels(4, 2, FIRST, FILL));
    png.erase(png.end() - 16, png.end());  // the end of the pixel data and IEND
    auto frames = decode_static_image(png, ImageFormat::Png);
    ASSERT_FALSE(frames);
    EXPECT_EQ(frames.error().message(), "decoding image");
    auto jpeg = fx::jpeg(16, 16, fx::pixels(16, 16, FIRST, FILL));
    auto broken = decode_static_image(std::span(jpeg).first(10), ImageFormat::Jpeg);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message(), "creating image decoder");
}

TEST(ImageDecoding, ExifOrientationReaderIgnoresMalformedBlocks) {
    const fx::Bytes big_endian{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0};
    EXPECT_EQ(exif_orientation(big_endian), 6);
    EXPECT_EQ(exif_orientation(std::span(big_endian).first(12)), std::nullopt);
    fx::Bytes out_of_range = big_endian;
    out_of_range[19] = 9;
    EXPECT_EQ(exif_orientation(out_of_range), std::nullopt);
    EXPECT_EQ(exif_orientation(text("XX*\0")), std::nullopt);
}

}  // namespace
}  // namespace lumo
