// Raster decoding. Sections: sniffing; EXIF orientation; size caps; PNG; JPEG; TIFF; WebP
// (still and animated); GIF frames; the still-image entry point.

#include "lumo/platform/image_decoding.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "lumo/support/log.hpp"
#include "platform/image_codecs.hpp"

namespace lumo {

// ---- Sniffing ----

std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> bytes) {
    auto starts = [&](std::string_view signature) {
        return bytes.size() >= signature.size() && std::memcmp(bytes.data(), signature.data(), signature.size()) == 0;
    };
    using namespace std::string_view_literals;
    if (starts("\x89PNG\r\n\x1a\n"sv))
        return ImageFormat::Png;
    if (starts("\xff\xd8\xff"sv))
        return ImageFormat::Jpeg;
    if (starts("GIF87a"sv) || starts("GIF89a"sv))
        return ImageFormat::Gif;
    if (bytes.size() >= 12 && starts("RIFF"sv) && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0)
        return ImageFormat::Webp;
    if (starts("II*\0"sv) || starts("MM\0*"sv))
        return ImageFormat::Tiff;
    if (starts("BM"sv))
        return ImageFormat::Bmp;
    if (starts("\0\0\1\0"sv))
        return ImageFormat::Ico;
    if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6')
        return ImageFormat::Pnm;
    return std::nullopt;
}

// ---- EXIF orientation ----

std::optional<int> exif_orientation(std::span<const std::uint8_t> tiff) {
    if (tiff.size() < 8)
        return std::nullopt;
    bool little;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        little = true;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        little = false;
    else
        return std::nullopt;
    auto u16 = [&](std::size_t at) -> std::uint32_t {
        return little ? tiff[at] | (tiff[at + 1] << 8) : (tiff[at] << 8) | tiff[at + 1];
    };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2);
    };
    if (u16(2) != 42)
        return std::nullopt;
    std::uint64_t ifd = u32(4);
    if (ifd + 2 > tiff.size())
        return std::nullopt;
    std::uint32_t count = u16(ifd);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t entry = ifd + 2 + 12ull * i;
        if (entry + 12 > tiff.size())
            return std::nullopt;
        if (u16(entry) != 0x0112)
            continue;
        if (u16(entry + 2) != 3)  // SHORT
            return std::nullopt;
        std::uint32_t value = u16(entry + 8);
        if (value < 1 || value > 8)
            return std::nullopt;
        return static_cast<int>(value);
    }
    return std::nullopt;
}

void apply_orientation(ImageFrame& frame, int orientation) {
    if (orientation <= 1 || orientation > 8)
        return;
    const std::uint32_t w = frame.width, h = frame.height;
    const bool swaps = orientation >= 5;
    const std::uint32_t out_w = swaps ? h : w, out_h = swaps ? w : h;
    std::vector<std::uint8_t> out(frame.pixels.size());
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint32_t dx = x, dy = y;
            switch (orientation) {
                case 2:
                    dx = w - 1 - x;
                    break;
                case 3:
                    dx = w - 1 - x, dy = h - 1 - y;
                    break;
                case 4:
                    dy = h - 1 - y;
                    break;
                case 5:
                    dx = y, dy = x;
                    break;  // transpose
                case 6:
                    dx = h - 1 - y, dy = x;
                    break;  // 90 degrees clockwise
                case 7:
                    dx = h - 1 - y, dy = w - 1 - x;
                    break;  // transverse
                case 8:
                    dx = y, dy = w - 1 - x;
                    break;  // 90 degrees anticlockwise
            }
            std::memcpy(&out[(std::size_t(dy) * out_w + dx) * 4], &frame.pixels[(std::size_t(y) * w + x) * 4], 4);
        }
    }
    frame.pixels = std::move(out);
    frame.width = out_w;
    frame.height = out_h;
}

// The orientation of an EXIF block that may start with JPEG's "Exif\0\0" marker.
static std::optional<int> exif_block_orientation(std::span<const std::uint8_t> block) {
    if (block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0)
        block = block.subspan(6);
    return exif_orientation(block);
}

// ---- Size caps ----

std::uint64_t input_allowance(const DecodeLimits& limits, std::uint64_t input_bytes) {
    std::uint64_t per_byte = 0;
    if (__builtin_mul_overflow(input_bytes, limits.bytes_per_input_byte, &per_byte))
        return UINT64_MAX;
    std::uint64_t total = 0;
    return __builtin_add_overflow(per_byte, limits.bytes_for_any_input, &total) ? UINT64_MAX : total;
}

Result<void> check_image_size(std::uint64_t width, std::uint64_t height, const DecodeLimits& limits,
                              std::uint64_t input_bytes) {
    if (width == 0 || height == 0)
        return fail("image has a width or height of 0 ({}x{})", width, height);
    // Both come from 32-bit header fields, so the product cannot overflow 64 bits.
    const std::uint64_t bytes = width * height * 4;
    if (bytes > limits.max_image_bytes)
        return fail("image of {}x{} exceeds the limit of {} bytes", width, height, limits.max_image_bytes);
    if (const std::uint64_t allowed = input_allowance(limits, input_bytes); bytes > allowed)
        return fail("image of {}x{} needs {} bytes, more than {} bytes of input allow ({})", width, height, bytes,
                    input_bytes, allowed);
    return {};
}

namespace {

ImageFrame blank_frame(std::uint32_t width, std::uint32_t height) {
    ImageFrame frame;
    frame.width = width;
    frame.height = height;
    frame.pixels.assign(std::size_t(width) * height * 4, 0);
    return frame;
}

// ---- PNG ----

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

// ---- JPEG ----

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpeg_fail(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    info->err->format_message(info, errors->message);
    std::longjmp(errors->jump, 1);
}

void jpeg_silence(j_common_ptr, int) {}

// Stage reached when libjpeg gave up, so the error gets its context.
enum class JpegStage { Header, TooLarge, Pixels, Refused, Done };

struct JpegJob {
    std::span<const std::uint8_t> bytes;
    const DecodeLimits* limits;
    ImageFrame* frame;
    int orientation;
    std::string size_error;
};

// The memory a decode reaches before it writes a pixel: the output, and with more than one scan
// (progressive, or components in scans of their own) every block's coefficients, which libjpeg
// keeps whole until the last scan, padded to whole MCUs as it allocates them.
std::uint64_t jpeg_decode_bytes(const jpeg_decompress_struct& info) {
    std::uint64_t bytes = std::uint64_t(info.image_width) * info.image_height * 4;
    if (!info.progressive_mode && info.comps_in_scan >= info.num_components)
        return bytes;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        auto round_up = [](std::uint64_t n, std::uint64_t m) { return m == 0 ? n : (n + m - 1) / m * m; };
        bytes += round_up(component.width_in_blocks, std::uint64_t(component.h_samp_factor)) *
                 round_up(component.height_in_blocks, std::uint64_t(component.v_samp_factor)) * DCTSIZE2 *
                 sizeof(JCOEF);
    }
    return bytes;
}

// Whether what the header asks fits the limits; when not, `job.size_error` says why. Kept out of
// the frame libjpeg jumps from: nothing there may own memory.
[[gnu::noinline]] bool jpeg_size_fits(const jpeg_decompress_struct& info, JpegJob& job) {
    const DecodeLimits& limits = *job.limits;
    if (auto ok = check_image_size(info.image_width, info.image_height, limits, job.bytes.size()); !ok) {
        job.size_error = ok.error().message();
        return false;
    }
    const std::uint64_t needed = jpeg_decode_bytes(info);
    const std::uint64_t allowed = std::min(limits.max_image_bytes, input_allowance(limits, job.bytes.size()));
    if (needed <= allowed)
        return true;
    job.size_error = fmt::format(
        "JPEG of {}x{} needs {} bytes to decode (its scans keep every block's coefficients), more than the {} allowed",
        info.image_width, info.image_height, needed, allowed);
    return false;
}

// Called by libjpeg as it reads: each new scan is counted, with the blocks it goes through,
// before it is read; a file past the scan limit or the blocks its size allows is refused then.
struct JpegProgress {
    jpeg_progress_mgr manager;
    JpegErrors* errors;
    std::uint32_t most_scans;
    std::uint64_t most_blocks;
    std::size_t input_bytes;
    int last_scan = 0;
    std::uint32_t scans = 0;
    std::uint64_t blocks = 0;
};

// Leaves libjpeg as its errors do, with the reason in the error's message (written in place:
// nothing that owns memory may live in the frames the jump leaves).
template <class... Args>
[[noreturn]] void jpeg_refuse(JpegProgress& progress, fmt::format_string<Args...> format, Args&&... args) {
    char* message = progress.errors->message;
    const auto written =
        fmt::format_to_n(message, sizeof progress.errors->message - 1, format, std::forward<Args>(args)...);
    message[std::min<std::size_t>(written.size, sizeof progress.errors->message - 1)] = '\0';
    std::longjmp(progress.errors->jump, 2);
}

void jpeg_count_scan(j_common_ptr common) {
    auto& info = *reinterpret_cast<j_decompress_ptr>(common);
    auto& progress = *reinterpret_cast<JpegProgress*>(info.progress);
    if (info.input_scan_number == progress.last_scan)
        return;
    progress.last_scan = info.input_scan_number;
    if (++progress.scans > progress.most_scans)
        jpeg_refuse(progress, "JPEG has more than {} scans", progress.most_scans);
    if (info.comps_in_scan == 1)
        progress.blocks +=
            std::uint64_t(info.cur_comp_info[0]->width_in_blocks) * info.cur_comp_info[0]->height_in_blocks;
    else
        progress.blocks += std::uint64_t(info.MCUs_per_row) * info.MCU_rows_in_scan * info.blocks_in_MCU;
    if (progress.blocks > progress.most_blocks)
        jpeg_refuse(progress, "JPEG's {} scans go through {} blocks, more than {} bytes of input allow ({})",
                    progress.scans, progress.blocks, progress.input_bytes, progress.most_blocks);
}

// In place: each pixel's ink values (C, M, Y, K) become B, G, R and an opaque alpha.
void cmyk_to_bgra(std::vector<std::uint8_t>& pixels, bool inverted) {
    for (std::size_t at = 0; at + 4 <= pixels.size(); at += 4) {
        std::uint32_t ink[4];
        for (int i = 0; i < 4; ++i)
            ink[i] = inverted ? pixels[at + i] : 255u - pixels[at + i];
        const std::uint32_t k = ink[3];
        pixels[at + 0] = static_cast<std::uint8_t>((ink[2] * k + 127) / 255);
        pixels[at + 1] = static_cast<std::uint8_t>((ink[1] * k + 127) / 255);
        pixels[at + 2] = static_cast<std::uint8_t>((ink[0] * k + 127) / 255);
        pixels[at + 3] = 255;
    }
}

// No object with a destructor lives in this frame: libjpeg leaves it by longjmp.
JpegStage run_jpeg(JpegJob* job, JpegErrors* errors, JpegProgress* progress) {
    jpeg_decompress_struct info;
    volatile JpegStage stage = JpegStage::Header;
    info.err = jpeg_std_error(&errors->manager);
    errors->manager.error_exit = jpeg_fail;
    errors->manager.emit_message = jpeg_silence;
    switch (setjmp(errors->jump)) {
        case 0:
            break;
        case 2:  // the progress monitor refused the file
            jpeg_destroy_decompress(&info);
            return JpegStage::Refused;
        default:
            jpeg_destroy_decompress(&info);
            return stage;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, job->bytes.data(), static_cast<unsigned long>(job->bytes.size()));
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff);
    progress->manager.progress_monitor = jpeg_count_scan;
    info.progress = &progress->manager;
    jpeg_read_header(&info, TRUE);
    if (!jpeg_size_fits(info, *job)) {
        jpeg_destroy_decompress(&info);
        return JpegStage::TooLarge;
    }
    job->orientation = 1;
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1 && marker->data_length > 6 &&
            std::memcmp(marker->data, "Exif\0\0", 6) == 0) {
            if (auto found = exif_orientation({marker->data + 6, marker->data_length - 6}))
                job->orientation = *found;
            break;
        }
    }
    stage = JpegStage::Pixels;
    // libjpeg does not turn CMYK into RGB: read the inks and convert them below.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    const bool inverted = info.saw_Adobe_marker != 0;  // Adobe writes 255 for no ink
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    job->frame->width = info.output_width;
    job->frame->height = info.output_height;
    job->frame->pixels.resize(std::size_t(info.output_width) * info.output_height * 4);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = job->frame->pixels.data() + std::size_t(info.output_scanline) * info.output_width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    if (cmyk)
        cmyk_to_bgra(job->frame->pixels, inverted);
    return JpegStage::Done;
}

Result<ImageFrame> decode_jpeg(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    ImageFrame frame;
    JpegJob job{bytes, &limits, &frame, 1, {}};
    auto errors = std::make_unique<JpegErrors>();
    std::uint64_t most_blocks = 0;
    if (__builtin_mul_overflow(std::uint64_t(bytes.size()), limits.jpeg_blocks_per_input_byte, &most_blocks) ||
        __builtin_add_overflow(most_blocks, limits.jpeg_blocks_for_any_input, &most_blocks))
        most_blocks = UINT64_MAX;
    JpegProgress progress{{}, errors.get(), limits.max_jpeg_scans, most_blocks, bytes.size()};
    switch (run_jpeg(&job, errors.get(), &progress)) {
        case JpegStage::Header:
            return std::unexpected(Error(errors->message).context("creating image decoder"));
        case JpegStage::TooLarge:
            return std::unexpected(Error(job.size_error).context("creating image decoder"));
        case JpegStage::Pixels:
        case JpegStage::Refused:
            return std::unexpected(Error(errors->message).context("decoding image"));
        case JpegStage::Done:
            break;
    }
    apply_orientation(frame, job.orientation);
    return frame;
}

// ---- TIFF ----

struct TiffMemory {
    std::span<const std::uint8_t> bytes;
    toff_t position = 0;
    std::string error;
};

tsize_t tiff_read(thandle_t handle, tdata_t buffer, tsize_t size) {
    auto* memory = static_cast<TiffMemory*>(handle);
    if (memory->position >= memory->bytes.size())
        return 0;
    tsize_t available = static_cast<tsize_t>(memory->bytes.size() - memory->position);
    tsize_t count = size < available ? size : available;
    std::memcpy(buffer, memory->bytes.data() + memory->position, static_cast<std::size_t>(count));
    memory->position += static_cast<toff_t>(count);
    return count;
}
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
    auto* memory = static_cast<TiffMemory*>(handle);
    toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? memory->position : memory->bytes.size();
    memory->position = base + offset;
    return memory->position;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t handle) { return static_cast<TiffMemory*>(handle)->bytes.size(); }
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

int tiff_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    auto* memory = static_cast<TiffMemory*>(user);
    if (memory->error.empty())
        memory->error = module != nullptr ? fmt::format("{}: {}", module, text) : std::string(text);
    return 1;
}
int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

Result<ImageFrame> decode_tiff(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
    TiffMemory memory{bytes, 0, {}};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_error, &memory);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_warning, &memory);
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        options, static_cast<tmsize_t>(std::min(limits.max_image_bytes, input_allowance(limits, bytes.size()))));
    TIFF* tiff = TIFFClientOpenExt("memory", "rm", &memory, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                                   tiff_map, tiff_unmap, options);
    TIFFOpenOptionsFree(options);
    if (tiff == nullptr)
        return std::unexpected(
            Error(memory.error.empty() ? "not a TIFF file" : memory.error).context("creating image decoder"));
    std::uint32_t width = 0, height = 0;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    if (auto ok = check_image_size(width, height, limits, bytes.size()); !ok) {
        TIFFClose(tiff);
        return std::unexpected(std::move(ok.error()).context("creating image decoder"));
    }
    ImageFrame frame = blank_frame(width, height);
    // Asked for the file's own orientation, libtiff hands the rows as stored; the orientation is
    // then applied once, below, like every other format's.
    if (!TIFFReadRGBAImageOriented(tiff, width, height, reinterpret_cast<std::uint32_t*>(frame.pixels.data()),
                                   orientation, 0)) {
        TIFFClose(tiff);
        return std::unexpected(
            Error(memory.error.empty() ? "cannot read TIFF pixels" : memory.error).context("decoding image"));
    }
    TIFFClose(tiff);
    // ABGR words: R, G, B, A bytes in memory, premultiplied by libtiff whatever the file's alpha.
    for (std::size_t i = 0; i < frame.pixels.size(); i += 4) {
        std::uint8_t* p = &frame.pixels[i];
        std::swap(p[0], p[2]);
        if (p[3] != 0 && p[3] != 255)
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + p[3] / 2u) / p[3]));
    }
    apply_orientation(frame, orientation >= 1 && orientation <= 8 ? orientation : 1);
    return frame;
}

// ---- WebP ----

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

}  // namespace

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

// ---- GIF frames ----

namespace {

struct GifMemory {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
};

int gif_read(GifFileType* gif, GifByteType* buffer, int size) {
    auto* memory = static_cast<GifMemory*>(gif->UserData);
    std::size_t available = memory->bytes.size() - memory->position;
    std::size_t count = std::min<std::size_t>(std::size_t(size), available);
    std::memcpy(buffer, memory->bytes.data() + memory->position, count);
    memory->position += count;
    return static_cast<int>(count);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

Error gif_error(int code) {
    const char* text = GifErrorString(code);
    return Error(text != nullptr ? text : "GIF error");
}

// Skips the rest of a frame's compressed data.
bool skip_gif_image_data(GifFileType* gif) {
    int code_size = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &code_size, &block) == GIF_ERROR)
        return false;
    while (block != nullptr) {
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR)
            return false;
    }
    return true;
}

// Where each frame's compressed data ends, in file order, found by walking the block structure:
// a frame whose pixels do not decode is passed over to the next block.
std::vector<std::size_t> gif_frame_data_ends(std::span<const std::uint8_t> bytes) {
    std::vector<std::size_t> ends;
    if (bytes.size() < 13)
        return ends;
    auto colour_table = [](std::uint8_t flags) -> std::size_t {
        return (flags & 0x80) != 0 ? std::size_t(3) << ((flags & 7) + 1) : 0;
    };
    auto skip_sub_blocks = [&](std::size_t at) {
        while (at < bytes.size()) {
            const std::size_t length = bytes[at];
            at += 1 + length;
            if (length == 0)
                break;
        }
        return at;
    };
    std::size_t at = 13 + colour_table(bytes[10]);
    while (at < bytes.size()) {
        if (bytes[at] == 0x21) {  // extension: label, then sub-blocks
            at = skip_sub_blocks(at + 2);
        } else if (bytes[at] == 0x2c && at + 10 <= bytes.size()) {  // image: descriptor, table, code size
            at = skip_sub_blocks(at + 10 + colour_table(bytes[at + 9]) + 1);
            ends.push_back(at);
        } else {
            break;
        }
    }
    return ends;
}

// Reads a frame's rows (in four passes when interlaced) and keeps the part inside the screen:
// `indices` gets the clipped rectangle, row by row. A frame that reaches past the screen is
// still read whole, so the stream stays in step, but costs only what it shows.
struct GifClip {
    int left, top, width, height;  // inside the screen; width or height 0 when none of it is
};

bool read_gif_rows(GifFileType* gif, const GifImageDesc& desc, const GifClip& clip, std::vector<GifPixelType>& row,
                   std::vector<std::uint8_t>& indices) {
    row.resize(std::size_t(desc.Width));
    indices.resize(std::size_t(clip.width) * std::size_t(clip.height));
    auto read_row = [&](int y) {
        if (DGifGetLine(gif, row.data(), desc.Width) == GIF_ERROR)
            return false;
        const int screen_y = desc.Top + y;
        if (clip.width > 0 && screen_y >= clip.top && screen_y < clip.top + clip.height)
            std::memcpy(&indices[std::size_t(screen_y - clip.top) * std::size_t(clip.width)],
                        &row[std::size_t(clip.left - desc.Left)], std::size_t(clip.width));
        return true;
    };
    static constexpr int PASS_START[] = {0, 4, 2, 1};
    static constexpr int PASS_STEP[] = {8, 8, 4, 2};
    if (desc.Interlace) {
        for (int pass = 0; pass < 4; ++pass)
            for (int y = PASS_START[pass]; y < desc.Height; y += PASS_STEP[pass])
                if (!read_row(y))
                    return false;
        return true;
    }
    for (int y = 0; y < desc.Height; ++y)
        if (!read_row(y))
            return false;
    return true;
}

}  // namespace

// One pass: the declared screen is the image's size (as browsers show a GIF), each frame that
// decodes is clipped to it and composed on the canvas in order, and the canvas is copied out
// after each. The screen is refused when its canvas passes the per-image cap or what the file's
// size allows; the frames together stop at the animation cap or that allowance.
Result<std::vector<ImageFrame>> decode_gif_frames(std::span<const std::uint8_t> bytes, const SkippedFrame& skipped,
                                                  const DecodeLimits& limits) {
    GifMemory memory{bytes, 0};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&memory, gif_read, &error));
    if (!gif)
        return std::unexpected(gif_error(error));
    const std::uint32_t width = std::uint32_t(std::max(0, gif->SWidth));
    const std::uint32_t height = std::uint32_t(std::max(0, gif->SHeight));
    if (auto ok = check_image_size(width, height, limits, bytes.size()); !ok)
        return std::unexpected(std::move(ok.error()));
    const std::uint64_t canvas_bytes = std::uint64_t(width) * height * 4;
    const std::uint64_t most_bytes = std::min(limits.max_animation_bytes, input_allowance(limits, bytes.size()));

    const std::vector<std::size_t> frame_ends = gif_frame_data_ends(bytes);
    std::vector<ImageFrame> frames;
    std::vector<std::uint8_t> canvas;
    std::vector<std::uint8_t> before;  // under a frame disposed to what it covered
    std::vector<GifPixelType> row;
    std::vector<std::uint8_t> indices;
    std::uint64_t total = 0;
    std::size_t frame_index = 0;
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    bool capped = false;
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
            skipped(gif_error(gif->Error));
            break;
        }
        if (record == TERMINATE_RECORD_TYPE)
            break;
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* extension = nullptr;
            if (DGifGetExtension(gif.get(), &code, &extension) == GIF_ERROR)
                return std::unexpected(gif_error(gif->Error));
            if (code == GRAPHICS_EXT_FUNC_CODE && extension != nullptr && extension[0] >= 4)
                DGifExtensionToGCB(extension[0], extension + 1, &control);
            while (extension != nullptr) {
                if (DGifGetExtensionNext(gif.get(), &extension) == GIF_ERROR)
                    return std::unexpected(gif_error(gif->Error));
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE)
            continue;
        const std::size_t this_frame = frame_index++;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
            skipped(gif_error(gif->Error));
            break;  // the stream cannot be followed past a broken descriptor
        }
        const GifImageDesc& desc = gif->Image;
        const ColorMapObject* colors = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
        const GraphicsControlBlock frame_control = control;
        control = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
        std::optional<Error> frame_error;
        if (desc.Width <= 0 || desc.Height <= 0)
            frame_error = Error("frame has a width or height of 0");
        else if (colors == nullptr)
            frame_error = Error("frame has no colour map");
        if (frame_error) {
            skipped(*frame_error);
            if (!skip_gif_image_data(gif.get()))
                break;
            continue;
        }
        if (total + canvas_bytes > most_bytes) {
            capped = true;
            break;
        }

        GifClip clip{desc.Left, desc.Top, 0, 0};
        if (std::uint32_t(desc.Left) < width && std::uint32_t(desc.Top) < height) {
            clip.width = int(std::min<std::uint32_t>(std::uint32_t(desc.Width), width - std::uint32_t(desc.Left)));
            clip.height = int(std::min<std::uint32_t>(std::uint32_t(desc.Height), height - std::uint32_t(desc.Top)));
        }
        if (!read_gif_rows(gif.get(), desc, clip, row, indices)) {
            skipped(gif_error(gif->Error));
            // The blocks around the bad data still hold: go on at the next one.
            if (this_frame >= frame_ends.size() || frame_ends[this_frame] > bytes.size())
                break;
            memory.position = frame_ends[this_frame];
            continue;
        }

        if (canvas.empty())
            canvas.assign(canvas_bytes, 0);
        if (frame_control.DisposalMode == DISPOSE_PREVIOUS)
            before = canvas;
        const int colour_count = std::max(0, colors->ColorCount);
        for (int y = 0; y < clip.height; ++y) {
            std::uint8_t* out = &canvas[(std::size_t(clip.top + y) * width + std::size_t(clip.left)) * 4];
            const std::uint8_t* in = &indices[std::size_t(y) * std::size_t(clip.width)];
            for (int x = 0; x < clip.width; ++x, out += 4) {
                const int index = in[x];
                if (index == frame_control.TransparentColor || index >= colour_count)
                    continue;
                const GifColorType& c = colors->Colors[index];
                out[0] = c.Blue, out[1] = c.Green, out[2] = c.Red, out[3] = 255;
            }
        }
        ImageFrame composed;
        composed.width = width;
        composed.height = height;
        composed.pixels = canvas;
        composed.delay = std::chrono::milliseconds(frame_control.DelayTime * 10);
        frames.push_back(std::move(composed));
        total += canvas_bytes;

        if (frame_control.DisposalMode == DISPOSE_BACKGROUND) {
            for (int y = 0; y < clip.height; ++y)
                std::memset(&canvas[(std::size_t(clip.top + y) * width + std::size_t(clip.left)) * 4], 0,
                            std::size_t(clip.width) * 4);
        } else if (frame_control.DisposalMode == DISPOSE_PREVIOUS) {
            canvas = before;
        }
    }
    if (capped)
        log::warn(log::PLATFORM, "animation exceeds {} bytes; keeping its first {} frames", most_bytes, frames.size());
    return frames;
}

// ---- Still images ----

Result<std::vector<ImageFrame>> decode_static_image(std::span<const std::uint8_t> bytes, ImageFormat format,
                                                    const DecodeLimits& limits) {
    Result<ImageFrame> frame = [&]() -> Result<ImageFrame> {
        switch (format) {
            case ImageFormat::Png:
                return decode_png(bytes, limits);
            case ImageFormat::Jpeg:
                return decode_jpeg(bytes, limits);
            case ImageFormat::Webp:
                return decode_webp_still(bytes, limits);
            case ImageFormat::Tiff:
                return decode_tiff(bytes, limits);
            case ImageFormat::Bmp:
                return decode_bmp(bytes, limits);
            case ImageFormat::Ico:
                return decode_ico(bytes, limits);
            case ImageFormat::Pnm:
                return decode_pnm(bytes, limits);
            case ImageFormat::Gif: {
                auto frames = decode_gif_frames(
                    bytes, [](const Error&) {}, limits);
                if (!frames)
                    return std::unexpected(std::move(frames.error()).context("creating image decoder"));
                if (frames->empty())
                    return std::unexpected(Error("GIF has no frame").context("decoding image"));
                ImageFrame still = std::move(frames->front());
                still.delay = std::chrono::milliseconds(0);
                return still;
            }
            case ImageFormat::Svg:
                break;
        }
        return std::unexpected(Error("SVG is not a raster format").context("creating image decoder"));
    }();
    if (!frame)
        return std::unexpected(std::move(frame.error()));
    std::vector<ImageFrame> frames;
    frames.push_back(std::move(*frame));
    return frames;
}

}  // namespace lumo
