// bench_lumo_images [--runs N]
//
// (a) Decoding a 1376 x 768 JPEG, the size of the launcher's paintings, through
//     decode_static_image, beside libjpeg-turbo called directly in the same process (the same
//     BGRA output, into a buffer kept between runs), the two alternating run by run, in
//     processor time of the thread.
// (b) Rasterising icon SVGs like the launcher's (gear, two chevrons, logo) at scale factor 1,
//     so at 2x through the renderer's supersampling.
// (c) Files whose headers ask for far more than their bytes: a 35-byte GIF whose one pixel sits
//     in the far corner of a 61,696 x 256 screen (63 MB), and a 10 KB progressive grey JPEG of
//     11,584 pixels square (the 512 MiB cap's size) whose 43 AC scans each go through its 2.1
//     million blocks. Each decoded N times, each time in a child process of its own: its
//     processor time and the child's peak resident size (what the decode held, beside the
//     program's own).
// Printed: the median of each figure with its quartiles, and for (a) the ratio ours /
// libjpeg-turbo taken pair by pair (bench/pairs.hpp).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../pairs.hpp"
#include "image_containers.hpp"

#include "lumo/platform/image_decoding.hpp"
#include "lumo/runtime/asset_cache.hpp"
#include "lumo/runtime/svg_renderer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// A painting-like picture: smooth gradients with fine texture, quality 90.
std::vector<std::uint8_t> painting_jpeg(int w, int h) {
    std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &rgb[(std::size_t(y) * w + x) * 3];
            double t = std::sin(x * 0.01) * std::cos(y * 0.013);
            p[0] = std::uint8_t(120 + 100 * t + (x * 7 + y * 13) % 17);
            p[1] = std::uint8_t(90 + 60 * std::sin((x + y) * 0.004) + (x * 3 + y * 5) % 11);
            p[2] = std::uint8_t(60 + 50 * std::cos(y * 0.02) + (x ^ y) % 9);
        }
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(w);
    info.image_height = JDIMENSION(h);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = &rgb[std::size_t(info.next_scanline) * w * 3];
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// Processor time of this thread (both decoders run on it), which a loaded machine does not inflate.
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

template <class F>
double median_ms(int runs, F&& run) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return bench_pairs::spread(std::move(times)).median;
}

// The peer: the library alone, as its own documentation uses it, to the same BGRA pixels.
bool libjpeg_turbo_decode(const std::vector<std::uint8_t>& jpeg, std::vector<std::uint8_t>& pixels) {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    const std::size_t stride = std::size_t(info.output_width) * 4;
    pixels.resize(stride * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[4];
        for (int i = 0; i < 4; ++i)
            rows[i] = pixels.data() + std::min<std::size_t>(info.output_scanline + i, info.output_height - 1) * stride;
        jpeg_read_scanlines(&info, rows, 4);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

const char* const ICONS[] = {
    // gear
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="#cbb488" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><circle cx="12" cy="12" r="3"/><path d="M19.4 15a1.65 1.65 0 0 0 .33 1.82l.06.06a2 2 0 1 1-2.83 2.83l-.06-.06a1.65 1.65 0 0 0-1.82-.33 1.65 1.65 0 0 0-1 1.51V21a2 2 0 0 1-4 0v-.09A1.65 1.65 0 0 0 9 19.4a1.65 1.65 0 0 0-1.82.33l-.06.06a2 2 0 1 1-2.83-2.83l.06-.06A1.65 1.65 0 0 0 4.68 15a1.65 1.65 0 0 0-1.51-1H3a2 2 0 0 1 0-4h.09A1.65 1.65 0 0 0 4.6 9a1.65 1.65 0 0 0-.33-1.82l-.06-.06a2 2 0 1 1 2.83-2.83l.06.06A1.65 1.65 0 0 0 9 4.68a1.65 1.65 0 0 0 1-1.51V3a2 2 0 0 1 4 0v.09a1.65 1.65 0 0 0 1 1.51 1.65 1.65 0 0 0 1.82-.33l.06-.06a2 2 0 1 1 2.83 2.83l-.06.06A1.65 1.65 0 0 0 19.4 9a1.65 1.65 0 0 0 1.51 1H21a2 2 0 0 1 0 4h-.09a1.65 1.65 0 0 0-1.51 1z"/></svg>)",
    // chevron left
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="#cbb488" stroke-width="2"><polyline points="15 18 9 12 15 6"/></svg>)",
    // chevron right
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="#cbb488" stroke-width="2"><polyline points="9 18 15 12 9 6"/></svg>)",
    // a logo-sized mark
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="160" height="48" viewBox="0 0 160 48"><path fill="#cbb488" d="M8 40 L24 8 L40 40 Z M52 8 h20 v6 h-7 v26 h-6 v-26 h-7 Z M84 8 h18 a10 10 0 0 1 0 20 h-12 v12 h-6 Z M90 14 v8 h12 a4 4 0 0 0 0-8 Z M116 8 h30 v6 h-24 v7 h20 v6 h-20 v7 h24 v6 h-30 Z"/></svg>)",
};

// One decode in a child process: its processor time (milliseconds), its peak resident size
// (MiB) and whether it decoded.
struct Cost {
    double ms = 0;
    double peak_mib = 0;
    bool decoded = false;
};

Cost decode_in_child(const std::vector<std::uint8_t>& file, lumo::ImageFormat format) {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(lumo::decode_static_image(file, format).has_value() ? 0 : 3);
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child)
        return {};
    Cost cost;
    cost.ms = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
              double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    cost.peak_mib = double(usage.ru_maxrss) / 1024.0;
    cost.decoded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return cost;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 30;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));

    // (a) JPEG
    const std::vector<std::uint8_t> jpeg = painting_jpeg(1376, 768);
    std::vector<std::uint8_t> pixels;
    bool ok = true, peer_ok = true;
    std::vector<double> ours, peer;
    auto timed = [](std::vector<double>& into, auto&& decode) {
        const double start = thread_cpu_ms();
        const bool decoded = decode();
        into.push_back(thread_cpu_ms() - start);
        return decoded;
    };
    auto decode_ours = [&] { return lumo::decode_static_image(jpeg, lumo::ImageFormat::Jpeg).has_value(); };
    auto decode_peer = [&] { return libjpeg_turbo_decode(jpeg, pixels); };
    // Which of the pair runs first changes every other pair, as bench/pairs.py does.
    for (int i = 0; i < runs; ++i) {
        if (i % 2 == 1)
            peer_ok = timed(peer, decode_peer) && peer_ok;
        ok = timed(ours, decode_ours) && ok;
        if (i % 2 == 0)
            peer_ok = timed(peer, decode_peer) && peer_ok;
    }
    const auto ours_ms = bench_pairs::spread(ours), peer_ms = bench_pairs::spread(peer);
    const auto ratio = bench_pairs::ratio_spread(ours, peer);
    fmt::print(
        "jpeg 1376x768 ({} KiB), {} alternating pairs, processor time, median (quartiles): decode_static_image "
        "{:.2f} ms ({:.2f} to {:.2f}), libjpeg-turbo alone {:.2f} ms ({:.2f} to {:.2f}), ratio pair by pair {:.2f}x "
        "({:.2f}x to {:.2f}x)\n",
        jpeg.size() / 1024, runs, ours_ms.median, ours_ms.lower_quartile, ours_ms.upper_quartile, peer_ms.median,
        peer_ms.lower_quartile, peer_ms.upper_quartile, ratio.median, ratio.lower_quartile, ratio.upper_quartile);
    ok = ok && peer_ok;
    if (!ok) {
        fmt::print(stderr, "decoding failed\n");
        return 1;
    }

    // (b) SVG icons at scale 2
    lumo::SvgRenderer renderer(std::make_shared<lumo::EmptyAssetSource>());
    for (const char* icon : ICONS) {
        std::span bytes(reinterpret_cast<const std::uint8_t*>(icon), std::strlen(icon));
        std::uint32_t w = 0, h = 0;
        double ms = median_ms(runs, [&] {
            auto image = renderer.render_single_frame(bytes, 1.0f);
            if (image)
                w = (*image)->frame(0).width, h = (*image)->frame(0).height;
        });
        fmt::print("svg icon {}x{} px: render_single_frame {:.3f} ms (goal: well under a 16.7 ms frame)\n", w, h, ms);
    }

    // (c) Headers asking for more than their bytes
    struct Hostile {
        const char* name;
        std::vector<std::uint8_t> file;
        lumo::ImageFormat format;
    };
    const Hostile hostile[] = {
        {"gif, one pixel in the far corner of a 61696x256 screen",
         image_containers::tiny_gif(61696, 256, 61695, 255, {200, 100, 50}), lumo::ImageFormat::Gif},
        {"progressive jpeg, 11584x11584, 43 AC scans",
         image_containers::flat_grey_jpeg({11584, 11584, true, false, 43}), lumo::ImageFormat::Jpeg},
    };
    const Cost baseline = decode_in_child({}, lumo::ImageFormat::Png);
    for (const Hostile& h : hostile) {
        std::vector<double> ms, peak_mib;
        bool decoded = false;
        for (int i = 0; i < runs; ++i) {
            const Cost cost = decode_in_child(h.file, h.format);
            decoded = decoded || cost.decoded;
            ms.push_back(cost.ms);
            peak_mib.push_back(cost.peak_mib);
        }
        const auto time = bench_pairs::spread(ms), peak = bench_pairs::spread(peak_mib);
        fmt::print(
            "{} ({} bytes): {}; {} runs, median (quartiles): {:.1f} ms processor ({:.1f} to {:.1f}), peak resident "
            "{:.1f} MiB ({:.1f} to {:.1f}; {:.1f} MiB without a file)\n",
            h.name, h.file.size(), decoded ? "decoded" : "refused", runs, time.median, time.lower_quartile,
            time.upper_quartile, peak.median, peak.lower_quartile, peak.upper_quartile, baseline.peak_mib);
    }
    return 0;
}
