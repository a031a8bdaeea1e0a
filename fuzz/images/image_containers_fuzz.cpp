// Image containers built valid around extreme header values: the input is not the file but a
// recipe for one (its kind, then its header values and its shape), so that every input reaches
// the decoders past their format checks: GIF screens up to 65,535 pixels square with frames
// anywhere on and off them, as many frames as the input names, frames cut short; grey JPEGs of
// any size, baseline or progressive with hundreds of scans, cut after their header; PNG headers
// over a few rows of data.
//
// What is checked is the cost for the file's size: the decoder's processor time grows at most
// linearly with the bytes it is given (a 10 KB JPEG must not take seconds), and the most heap it
// holds at once stays within the allowance its size check counts (a 35-byte GIF must not make a
// 63 MB canvas, a cut 16-bit PNG must not hold its samples beside its frame).
#include <time.h>
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "image_containers.hpp"
#include "lumo/platform/image_decoding.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IMAGES_FUZZ_HEAP_HOOKS 1
#endif
#endif
#if !defined(IMAGES_FUZZ_HEAP_HOOKS) && defined(__SANITIZE_ADDRESS__)
#define IMAGES_FUZZ_HEAP_HOOKS 1
#endif

#if IMAGES_FUZZ_HEAP_HOOKS
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* pointer);
#endif

namespace {

namespace ic = image_containers;
using Bytes = std::vector<std::uint8_t>;

// The product's allowances, under a lower cap so that a run stays within libFuzzer's memory.
const lumo::DecodeLimits LIMITS{64ull << 20, 128ull << 20};

// The heap held, and the most held since the last reset.
std::atomic<std::int64_t> held{0};
std::atomic<std::int64_t> most_held{0};

#if IMAGES_FUZZ_HEAP_HOOKS
void on_malloc(const volatile void*, std::size_t size) {
    const std::int64_t now = held.fetch_add(std::int64_t(size)) + std::int64_t(size);
    std::int64_t most = most_held.load();
    while (now > most && !most_held.compare_exchange_weak(most, now)) {}
}
void on_free(const volatile void* pointer) { held.fetch_sub(std::int64_t(__sanitizer_get_allocated_size(pointer))); }
#endif

double thread_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The recipe's bytes, read in order; past its end, zeros.
struct Recipe {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    std::uint8_t u8() { return at < bytes.size() ? bytes[at++] : 0; }
    std::uint16_t u16() {
        const std::uint16_t low = u8();
        return std::uint16_t(low | u8() << 8);
    }
    bool more() const { return at < bytes.size(); }
};

// A screen of the recipe's size and frames placed, sized, disposed and cut as it says. A frame's
// data is one byte a pixel: at most 65,536 of them, so larger frames are cut short.
Bytes gif_of(Recipe& recipe) {
    const std::uint16_t width = recipe.u16(), height = recipe.u16();
    const int frame_count = recipe.u8() % 64 + 1;
    std::vector<ic::GifFrame> frames;
    for (int i = 0; i < frame_count && recipe.more(); ++i) {
        ic::GifFrame frame;
        frame.left = recipe.u16(), frame.top = recipe.u16();
        frame.width = recipe.u16(), frame.height = recipe.u16();
        const std::uint8_t flags = recipe.u8();
        frame.index = flags & 0x7f;
        frame.disposal = recipe.u8() & 3;
        frame.transparent = (flags & 0x80) != 0;
        frame.interlaced = (flags & 0x40) != 0;
        frame.bad_data = (flags & 0x3f) == 0x3f;
        frame.most_pixels = std::min<std::uint64_t>(1u << 16, std::uint64_t(recipe.u16()) * 16);
        frames.push_back(frame);
    }
    return ic::gif(width, height, {{200, 100, 50}, {10, 20, 30}}, frames);
}

Bytes tiny_gif_of(Recipe& recipe) {
    const std::uint16_t width = recipe.u16(), height = recipe.u16();
    const std::uint16_t left = recipe.u16(), top = recipe.u16();
    return ic::tiny_gif(width, height, left, top, {200, 100, 50});
}

// A flat grey JPEG; the data of a scan that would pass a megabyte is left out (the scan cut, or
// the DC scan not written), which keeps the recipe's own cost small.
Bytes jpeg_of(Recipe& recipe) {
    ic::FlatJpeg shape;
    shape.width = recipe.u16(), shape.height = recipe.u16();
    const std::uint8_t flags = recipe.u8();
    shape.progressive = (flags & 1) != 0;
    shape.dc_scan = (flags & 2) != 0;
    shape.cut = (flags & 4) != 0;
    shape.ac_scans = recipe.u16() % 1024;
    const std::uint64_t blocks = std::uint64_t((shape.width + 7) / 8) * ((shape.height + 7) / 8);
    if (blocks > (1u << 20)) {
        if (!shape.progressive)
            shape.cut = true;
        shape.dc_scan = false;
    }
    return ic::flat_grey_jpeg(shape);
}

// A PNG header of the recipe's size, depth and colour type over as many rows of zeros as a few
// megabytes hold, compressed: a larger image is cut short.
Bytes png_of(Recipe& recipe) {
    ic::FlatPng shape;
    shape.width = recipe.u16() | std::uint32_t(recipe.u8()) << 16;
    shape.height = recipe.u16() | std::uint32_t(recipe.u8()) << 16;
    static constexpr std::uint8_t DEPTHS[] = {1, 8, 16};
    static constexpr std::uint8_t TYPES[] = {0, 2, 3, 6};
    shape.depth = DEPTHS[recipe.u8() % 3];
    shape.colour_type = shape.depth == 1 ? 0 : TYPES[recipe.u8() % 4];
    const std::uint8_t channels = shape.colour_type == 2 ? 3 : shape.colour_type == 6 ? 4 : 1;
    const std::uint64_t row_bytes = 1 + (std::uint64_t(shape.width) * channels * shape.depth + 7) / 8;
    shape.rows = (4u << 20) / row_bytes;
    return ic::flat_png(shape);
}

[[noreturn]] void found(const char* what, std::size_t size, double value, double bound) {
    std::fprintf(stderr, "image containers: %s: %.0f for a %zu-byte file, over %.0f\n", what, value, size, bound);
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
#if IMAGES_FUZZ_HEAP_HOOKS
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Recipe recipe{std::span<const std::uint8_t>(data, size)};
    const std::uint8_t kind = recipe.u8() % 4;
    const Bytes file = kind == 0   ? gif_of(recipe)
                       : kind == 1 ? tiny_gif_of(recipe)
                       : kind == 2 ? jpeg_of(recipe)
                                   : png_of(recipe);
    static constexpr lumo::ImageFormat FORMATS[] = {lumo::ImageFormat::Gif, lumo::ImageFormat::Gif,
                                                    lumo::ImageFormat::Jpeg, lumo::ImageFormat::Png};

    // The processor time of the decodes, and the most heap each held beyond what was held before:
    // the still, then (for a GIF) the animation's frames.
    struct Cost {
        double seconds;
        std::int64_t still_peak, frames_peak;
    };
    auto peak_of = [](auto&& decode) {
        const std::int64_t held_before = held.load();
        most_held.store(held_before);
        decode();
        return most_held.load() - held_before;
    };
    auto decode = [&] {
        const double started = thread_seconds();
        Cost cost{0, 0, 0};
        cost.still_peak = peak_of([&] {
            auto still = lumo::decode_static_image(file, FORMATS[kind], LIMITS);
            if (still) {
                const lumo::ImageFrame& frame = still->front();
                if (frame.pixels.size() != std::size_t(frame.width) * frame.height * 4)
                    __builtin_trap();
            }
        });
        if (kind <= 1)
            cost.frames_peak = peak_of([&] {
                (void)lumo::decode_gif_frames(
                    file, [](const lumo::Error&) {}, LIMITS);
            });
        cost.seconds = thread_seconds() - started;
        return cost;
    };
    Cost cost = decode();

    // Every buffer a decode holds is counted against its allowance before it is made: a still
    // holds at most the per-image cap or what the file's size allows, an animation's frames and
    // canvases at most the animation cap or that allowance; beyond them, only the libraries'
    // tables.
#if IMAGES_FUZZ_HEAP_HOOKS
    const std::uint64_t allowance = lumo::input_allowance(LIMITS, file.size());
    const double tables = double(8 << 20);
    const double still_bound = double(std::min(LIMITS.max_image_bytes, allowance)) + tables;
    const double frames_bound = double(std::min(LIMITS.max_animation_bytes, allowance)) + tables;
    if (double(cost.still_peak) > still_bound)
        found("heap held by the still decode", file.size(), double(cost.still_peak), still_bound);
    if (double(cost.frames_peak) > frames_bound)
        found("heap held by the frames' decode", file.size(), double(cost.frames_peak), frames_bound);
#endif
    // The thread's own processor time, never the wall's: other processes' turns are not counted.
    // It still grows on a busy machine, where a core's other thread, its caches and its clock are
    // shared (by up to a fifth at a load of 50 on 8 cores), and the fuzzer finds inputs that take
    // as long as the bound allows: one that took 1.0 to 1.3 s alone went past a bound of about
    // that at a load of 45. So the bound is three times what a decode may take here under the
    // sanitizers (a second and 100 microseconds an input byte), still far below what a decode
    // that grows faster than its file takes, and only the least of three decodes over it counts.
    const double most_seconds = 3 * (1.0 + 100e-6 * double(file.size()));
    for (int decodes = 1; cost.seconds > most_seconds; ++decodes) {
        if (decodes == 3)
            found("microseconds of processor", file.size(), cost.seconds * 1e6, most_seconds * 1e6);
        cost.seconds = std::min(cost.seconds, decode().seconds);
    }
    return 0;
}
