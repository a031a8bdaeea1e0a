// JPEG through libjpeg-turbo, with its memory and its scans counted before they are spent.

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <jpeglib.h>

#include "platform/image_decoders.hpp"

namespace lumo {
namespace {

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
    const std::uint64_t allowed = still_allowance(limits, job.bytes.size());
    if (needed > allowed) {
        job.size_error = fmt::format(
            "JPEG of {}x{} needs {} bytes to decode (its scans keep every block's coefficients), more than the {} "
            "allowed",
            info.image_width, info.image_height, needed, allowed);
        return false;
    }
    // Every block's DC coefficient is coded in some scan, by a Huffman code of at least one bit:
    // data shorter than that is a file cut short, which libjpeg would fill with grey. (Arithmetic
    // coding has no such floor.)
    std::uint64_t blocks = 0;
    for (int c = 0; c < info.num_components; ++c)
        blocks += std::uint64_t(info.comp_info[c].width_in_blocks) * info.comp_info[c].height_in_blocks;
    const std::uint64_t data = info.src->bytes_in_buffer;
    if (info.arith_code || data >= blocks / 8)
        return true;
    job.size_error = fmt::format("JPEG of {}x{} has {} bytes of data, fewer than the {} its blocks need",
                                 info.image_width, info.image_height, data, blocks / 8);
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

}  // namespace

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

}  // namespace lumo
