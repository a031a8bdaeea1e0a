/*
 * Builds small encoded test images in memory so decoder tests need no files on disk. Callers
 * describe pixels as tightly packed R, G, B, A bytes in row-major order, and each function returns
 * one complete encoded file. PNG, JPEG, TIFF and WebP go through their own libraries. 16-bit PNG,
 * RLE BMP, plain BMP, ICO and PPM are written byte by byte. GIF is delegated to image_containers,
 * and SVG is built as text. The functions share no state, except that tiff goes through a
 * temporary file it deletes afterwards.
 */
#include "elements/image_fixtures.hpp"

#include "image_containers.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <gtest/gtest.h>

namespace lumo::image_fixtures {

// Appends `fill` w*h times, then copies `first` over the first four bytes, so only pixel (0, 0)
// differs. For example, 2 x 1 with first {1,2,3,4} and fill {9,9,9,255} gives 1,2,3,4,9,9,9,255.
std::vector<std::uint8_t> pixels(std::uint32_t w, std::uint32_t h, Rgba first, Rgba fill) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t i = 0; i < w * h; ++i)
        out.insert(out.end(), fill.begin(), fill.end());
    std::copy(first.begin(), first.end(), out.begin());
    return out;
}

Bytes png(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // The first call passes a null buffer, so libpng only fills `size` with the byte count it
    // needs; the second call writes into a buffer of that size. Row stride 0 lets libpng work out
    // w*4 from the format.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
    // The second call may write fewer bytes than the estimate, so the vector is cut to the size
    // actually written.
    out.resize(size);
    return out;
}

namespace {

// Quality 100 in the given colour space (4 bytes a pixel), with an EXIF orientation unless 0.
Bytes encode_jpeg(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& pixels, J_COLOR_SPACE space,
                  int orientation) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows `buffer` itself, so it must be released with free once
    // compression ends.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = w;
    info.image_height = h;
    info.input_components = 4;
    info.in_color_space = space;
    // jpeg_set_defaults reads in_color_space, so the colour space has to be set before this call.
    jpeg_set_defaults(&info);  // for CMYK, libjpeg writes the Adobe marker
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    if (orientation != 0) {
        // "Exif\0\0", a little-endian TIFF header and one IFD with the orientation tag.
        const std::uint8_t exif[] = {'E', 'x',  'i',  'f', 0,
                                     0,   'I',  'I',  42,  0,
                                     8,   0,    0,    0,   1,
                                     0,   0x12, 0x01, 3,   0,
                                     1,   0,    0,    0,   std::uint8_t(orientation),
                                     0,   0,    0,    0,   0,
                                     0,   0};
        // Markers can only be written after jpeg_start_compress and before the first scanline;
        // APP1 is where EXIF data lives.
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif, sizeof exif);
    }
    while (info.next_scanline < h) {
        // libjpeg takes non-const rows although it only reads them. Each row starts at
        // next_scanline * w * 4, because the input always has four components.
        JSAMPROW row = const_cast<std::uint8_t*>(pixels.data()) + std::size_t(info.next_scanline) * w * 4;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

}  // namespace

Bytes jpeg(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba, int orientation) {
    return encode_jpeg(w, h, rgba, JCS_EXT_RGBA, orientation);
}

// Converts one RGB colour into inverted CMYK and repeats it for every pixel; alpha in `rgb` is
// ignored.
Bytes cmyk_jpeg(std::uint32_t w, std::uint32_t h, Rgba rgb) {
    // Ink from the colour with all the black in K, stored inverted.
    const std::uint8_t k = std::uint8_t(255 - std::max({rgb[0], rgb[1], rgb[2]}));
    auto ink = [&](std::uint8_t c) {
        // The k == 255 case (black) avoids dividing by zero. Worked examples: rgb {255,0,0} gives
        // k = 0, red ink 0 and green and blue ink 255, stored as {255,0,0,255}. Rgb {128,128,128}
        // gives k = 127 and ink 0 for each channel, stored as {255,255,255,128}.
        return k == 255 ? std::uint8_t(0) : std::uint8_t((255 - c - k) * 255 / (255 - k));
    };
    std::vector<std::uint8_t> pixels;
    for (std::uint32_t i = 0; i < w * h; ++i)
        pixels.insert(pixels.end(), {std::uint8_t(255 - ink(rgb[0])), std::uint8_t(255 - ink(rgb[1])),
                                     std::uint8_t(255 - ink(rgb[2])), std::uint8_t(255 - k)});
    return encode_jpeg(w, h, pixels, JCS_CMYK, 0);
}

Bytes png_grey16(const std::vector<std::uint16_t>& row) {
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Writes one PNG chunk: a big-endian length of the data only, the 4-byte type, the data, then
    // a CRC-32 over type and data. The CRC does not cover the length, which is why it starts at
    // `start`.
    auto chunk = [&](const char* type, const Bytes& data) {
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(std::uint8_t(data.size() >> s));
        const std::size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        const std::uint32_t crc = std::uint32_t(crc32(0, out.data() + start, uInt(out.size() - start)));
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(std::uint8_t(crc >> s));
    };
    const std::uint32_t w = std::uint32_t(row.size());
    // The IHDR data is the width, a height of 1, bit depth 16, colour type 0 (greyscale), and then
    // the compression, filter and interlace bytes, all 0.
    chunk("IHDR", {std::uint8_t(w >> 24), std::uint8_t(w >> 16), std::uint8_t(w >> 8), std::uint8_t(w), 0, 0, 0, 1, 16,
                   0, 0, 0, 0});
    Bytes raw{0};  // filter type none
    // Samples are stored big-endian after the filter byte. For example, row {0x1234} gives raw {0,
    // 0x12, 0x34}.
    for (std::uint16_t v : row)
        raw.insert(raw.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    uLongf packed_size = compressBound(uLong(raw.size()));
    Bytes packed(packed_size);
    // zlib's compress writes the zlib-wrapped stream that IDAT expects; compressBound guarantees
    // the buffer is large enough.
    compress(packed.data(), &packed_size, raw.data(), uLong(raw.size()));
    packed.resize(packed_size);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return out;
}

Bytes rle_bmp(std::uint32_t w, std::uint32_t h, int bits, const std::vector<Rgba>& palette, const Bytes& data) {
    // The offset to the pixel data is the 14-byte file header plus the 40-byte info header plus 4
    // bytes per palette entry. For example, a 2-colour palette gives 62.
    const std::uint32_t header = 14 + 40 + std::uint32_t(palette.size()) * 4;
    Bytes out{'B', 'M'};
    auto put32 = [&](std::uint32_t v) {
        for (int s = 0; s < 32; s += 8)
            out.push_back(std::uint8_t(v >> s));
    };
    // The fields are file size, the reserved word and the data offset, all little-endian. The
    // width and height follow in the info header.
    put32(header + std::uint32_t(data.size()));
    put32(0);
    put32(header);
    put32(40), put32(w), put32(h);
    // The planes field is 1 and the bit count is `bits`, each written as 16 bits.
    out.insert(out.end(), {1, 0, std::uint8_t(bits), 0});
    put32(bits == 8 ? 1 : 2);  // RLE8, RLE4
    put32(std::uint32_t(data.size()));
    put32(2835), put32(2835);
    // The number of colours used equals the palette length, so a decoder reads exactly that many
    // entries.
    put32(std::uint32_t(palette.size())), put32(0);
    for (const Rgba& c : palette)
        out.insert(out.end(), {c[2], c[1], c[0], 0});
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes tiff(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba, int orientation) {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        fmt::format("lumo-fixture-{}-{}.tif", ::getpid(), ::testing::UnitTest::GetInstance()->random_seed());
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    // Declaring the fourth sample as unassociated alpha makes it straight, non-premultiplied alpha
    // rather than an unknown extra channel.
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    // One strip holds all rows, so the whole image is a single strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
    for (std::uint32_t y = 0; y < h; ++y)
        TIFFWriteScanline(tif, const_cast<std::uint8_t*>(rgba.data()) + std::size_t(y) * w * 4, y, 0);
    TIFFClose(tif);
    // The file is read back only after TIFFClose has flushed it, and it is removed afterwards.
    std::ifstream in(path, std::ios::binary);
    Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return out;
}

Bytes webp(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba) {
    std::uint8_t* output = nullptr;
    // The stride is w*4 because the rows are packed RGBA. libwebp allocates `output`, and it is
    // released with WebPFree after copying.
    std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), int(w), int(h), int(w) * 4, &output);
    Bytes out(output, output + size);
    WebPFree(output);
    return out;
}

Bytes animated_webp(std::uint32_t w, std::uint32_t h, const std::vector<std::vector<std::uint8_t>>& frames) {
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(int(w), int(h), &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    int timestamp = 0;
    for (const auto& rgba : frames) {
        WebPPicture picture;
        WebPPictureInit(&picture);
        // Lossless encoding needs ARGB pictures, and use_argb makes the import fill the ARGB
        // plane.
        picture.use_argb = 1;
        picture.width = int(w);
        picture.height = int(h);
        WebPPictureImportRGBA(&picture, rgba.data(), int(w) * 4);
        EXPECT_TRUE(WebPAnimEncoderAdd(encoder, &picture, timestamp, &config));
        WebPPictureFree(&picture);
        // Frames start at 0, 100, 200 ms and so on, giving each frame 100 ms.
        timestamp += 100;
    }
    // A null picture ends the animation; its timestamp sets how long the last frame lasts.
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData data;
    WebPDataInit(&data);
    EXPECT_TRUE(WebPAnimEncoderAssemble(encoder, &data));
    Bytes out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return out;
}

namespace {
void put16(Bytes& out, std::uint32_t v) { out.push_back(std::uint8_t(v)), out.push_back(std::uint8_t(v >> 8)); }
// Both helpers write little-endian values. For example, put32(out, 0x01020304) appends 04 03 02
// 01.
void put32(Bytes& out, std::uint32_t v) { put16(out, v & 0xffff), put16(out, v >> 16); }

// A 32-bit bottom-up DIB: info header, then B, G, R, A rows; icons double the height and add a
// clear AND mask.
void dib32(Bytes& out, std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba, bool icon) {
    put32(out, 40);
    put32(out, w);
    // An icon's DIB height counts both the colour rows and the AND-mask rows, hence twice h.
    put32(out, icon ? h * 2 : h);
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);
    put32(out, w * h * 4);
    put32(out, 2835), put32(out, 2835), put32(out, 0), put32(out, 0);
    // `row` counts down from h-1 to 0, so the bottom image row is written first, as DIBs store
    // rows.
    for (std::uint32_t row = h; row-- > 0;)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = &rgba[(std::size_t(row) * w + x) * 4];
            out.insert(out.end(), {p[2], p[1], p[0], p[3]});
        }
    if (icon)
        out.insert(out.end(), std::size_t((w + 31) / 32 * 4) * h, 0);
}
}  // namespace

Bytes bmp(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba) {
    // 24 bits a pixel, rows padded to 4 bytes.
    const std::uint32_t stride = (w * 3 + 3) / 4 * 4;
    Bytes out{'B', 'M'};
    // The value 54 is the 14-byte file header plus the 40-byte info header; no palette follows.
    put32(out, 54 + stride * h);
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, w);
    put32(out, h);
    put16(out, 1);
    put16(out, 24);
    put32(out, 0);
    put32(out, stride * h);
    put32(out, 2835), put32(out, 2835), put32(out, 0), put32(out, 0);
    for (std::uint32_t row = h; row-- > 0;) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = &rgba[(std::size_t(row) * w + x) * 4];
            // Alpha is dropped, and each pixel is written as B, G, R.
            out.insert(out.end(), {p[2], p[1], p[0]});
        }
        out.insert(out.end(), stride - w * 3, 0);
    }
    return out;
}

Bytes ico(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba) {
    Bytes image;
    dib32(image, w, h, rgba, true);
    Bytes out;
    // The ICONDIR fields are reserved 0, type 1 (icon) and an image count of 1.
    put16(out, 0), put16(out, 1), put16(out, 1);
    // The width and height are single bytes, so a size of 256 wraps to 0 through the cast.
    out.insert(out.end(), {std::uint8_t(w), std::uint8_t(h), 0, 0});
    put16(out, 1), put16(out, 32);
    put32(out, std::uint32_t(image.size()));
    // The image data starts at 22, after the 6-byte directory and the one 16-byte entry.
    put32(out, 22);
    out.insert(out.end(), image.begin(), image.end());
    return out;
}

Bytes ppm(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba) {
    // This is binary P6 with a comment line, the dimensions and a maximum value of 255.
    std::string header = fmt::format("P6\n# made in code\n{} {}\n255\n", w, h);
    Bytes out(header.begin(), header.end());
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        out.insert(out.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    return out;
}

Bytes gif(std::uint16_t w, std::uint16_t h, const std::vector<GifFrame>& frames) {
    std::vector<image_containers::Rgb> colours;
    std::vector<image_containers::GifFrame> written;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const GifFrame& frame = frames[f];
        // Each frame adds one colour, and its `index` is its own position, so frame f is painted
        // with colours[f].
        colours.push_back({frame.colour[0], frame.colour[1], frame.colour[2]});
        image_containers::GifFrame one;
        one.left = frame.left, one.top = frame.top;
        // `corrupt` takes precedence over any given width. A width or height of 0 means the whole
        // canvas.
        one.width = frame.corrupt ? 0 : frame.width ? frame.width : w;
        one.height = frame.height ? frame.height : h;
        one.index = std::uint8_t(f);
        one.bad_data = frame.bad_data;
        written.push_back(one);
    }
    return image_containers::gif(w, h, colours, written);
}

Bytes svg(double w, double h, bool text) {
    std::string doc = fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\">"
        "<rect width=\"100%\" height=\"100%\" fill=\"#ff0000\" fill-opacity=\"0.5\"/>{}</svg>",
        w, h, text ? "<text x=\"1\" y=\"10\" font-family=\"sans-serif\" font-size=\"8\">Hi</text>" : "");
    return Bytes(doc.begin(), doc.end());
}

}  // namespace lumo::image_fixtures
