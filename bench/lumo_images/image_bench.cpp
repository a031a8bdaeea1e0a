// bench_lumo_images [--runs N]
//
// (a) Decoding a 1376 x 768 JPEG, the size of the launcher's paintings, through
//     decode_static_image, beside `djpeg` decoding the same file to /dev/null (a process per
//     run, so its figure includes process start-up: a few milliseconds).
// (b) Rasterising icon SVGs like the launcher's (gear, two chevrons, logo) at scale factor 1,
//     so at 2x through the renderer's supersampling.
// Printed: the median milliseconds of each, and the ratio ours / djpeg.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <jpeglib.h>

#include "lumo/platform/image_decoding.hpp"
#include "lumo/runtime/asset_cache.hpp"
#include "lumo/runtime/svg_renderer.hpp"

extern char** environ;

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

template <class F>
double median_ms(int runs, F&& run) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool run_djpeg(const std::string& file) {
    const char* argv[] = {"djpeg", "-outfile", "/dev/null", file.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

}  // namespace

int main(int argc, char** argv) {
    int runs = 30;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));

    // (a) JPEG
    const std::vector<std::uint8_t> jpeg = painting_jpeg(1376, 768);
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / fmt::format("lumo-bench-painting-{}.jpg", ::getpid());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    bool ok = true;
    double ours =
        median_ms(runs, [&] { ok = ok && lumo::decode_static_image(jpeg, lumo::ImageFormat::Jpeg).has_value(); });
    bool djpeg_ok = true;
    double djpeg = median_ms(runs, [&] { djpeg_ok = djpeg_ok && run_djpeg(file.string()); });
    std::filesystem::remove(file);
    fmt::print("jpeg 1376x768 ({} KiB): decode_static_image {:.2f} ms", jpeg.size() / 1024, ours);
    if (djpeg_ok)
        fmt::print(", djpeg {:.2f} ms (with process start), ratio {:.2f}\n", djpeg, ours / djpeg);
    else
        fmt::print(", djpeg not available (libjpeg-turbo-progs)\n");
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
    return 0;
}
