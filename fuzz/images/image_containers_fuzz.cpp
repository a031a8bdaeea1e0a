// Image containers built valid around extreme header values: the input is not the file but a
// recipe for one (its kind, then its header values and its shape), so that every input reaches
// the decoders past their format checks: GIF screens up to 65,535 pixels square with frames
// anywhere on and off them, as many frames as the input names, frames cut short; grey JPEGs of
// any size, baseline or progressive with hundreds of scans, cut after their header; PNG headers
// over a few rows of data.
//
// What is checked is the cost for the file's size: the decoder's processor time and the most
// heap it holds at once grow at most linearly with the bytes it is given (a 35-byte GIF must not
// make a 63 MB canvas, a 10 KB JPEG must not take seconds).
#include <time.h>
#include <zlib.h>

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

// A PNG header of the recipe's size, depth and colour type over `rows` rows of zeros (at most a
// few megabytes), compressed: a larger image is cut short.
void put_chunk(Bytes& out, const char* type, const Bytes& data) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(std::uint8_t(data.size() >> s));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const auto crc = std::uint32_t(crc32(0, out.data() + start, uInt(out.size() - start)));
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(std::uint8_t(crc >> s));
}

Bytes png_of(Recipe& recipe) {
    const std::uint32_t width = recipe.u16() | std::uint32_t(recipe.u8()) << 16;
    const std::uint32_t height = recipe.u16() | std::uint32_t(recipe.u8()) << 16;
    static constexpr std::uint8_t DEPTHS[] = {1, 8, 16};
    static constexpr std::uint8_t TYPES[] = {0, 2, 3, 6};
    const std::uint8_t depth = DEPTHS[recipe.u8() % 3];
    const std::uint8_t type = depth == 1 ? 0 : TYPES[recipe.u8() % 4];
    const std::uint8_t channels = type == 2 ? 3 : type == 6 ? 4 : 1;
    const std::uint64_t row_bytes = 1 + (std::uint64_t(width) * channels * depth + 7) / 8;
    const std::uint64_t rows = std::min<std::uint64_t>(height, (4u << 20) / std::max<std::uint64_t>(row_bytes, 1));
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    for (std::uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8)
            header.push_back(std::uint8_t(v >> s));
    header.insert(header.end(), {depth, type, 0, 0, 0});
    put_chunk(out, "IHDR", header);
    if (type == 3)
        put_chunk(out, "PLTE", {200, 100, 50});
    Bytes raw(rows * row_bytes, 0);
    uLongf packed_size = compressBound(uLong(raw.size()));
    Bytes packed(packed_size);
    if (compress(packed.data(), &packed_size, raw.data(), uLong(raw.size())) == Z_OK) {
        packed.resize(packed_size);
        put_chunk(out, "IDAT", packed);
    }
    put_chunk(out, "IEND", {});
    return out;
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

    // The decode's processor time and the most heap it held beyond what was held before.
    struct Cost {
        double seconds;
        std::int64_t peak;
    };
    auto decode = [&] {
        const std::int64_t held_before = held.load();
        most_held.store(held_before);
        const double started = thread_seconds();
        {
            auto still = lumo::decode_static_image(file, FORMATS[kind], LIMITS);
            if (still) {
                const lumo::ImageFrame& frame = still->front();
                if (frame.pixels.size() != std::size_t(frame.width) * frame.height * 4)
                    __builtin_trap();
            }
            if (kind <= 1)
                (void)lumo::decode_gif_frames(
                    file, [](const lumo::Error&) {}, LIMITS);
        }
        return Cost{thread_seconds() - started, most_held.load() - held_before};
    };
    Cost cost = decode();

    // A decode may hold its allowance (the frames it returns) about twice over while it works
    // (a GIF's canvas and what it was before a frame; a JPEG's coefficients beside its output),
    // and a little for the libraries' own tables.
#if IMAGES_FUZZ_HEAP_HOOKS
    const double allowance = double(std::min(LIMITS.max_animation_bytes, lumo::input_allowance(LIMITS, file.size())));
    const double most_bytes = 3 * allowance + double(8 << 20);
    if (double(cost.peak) > most_bytes)
        found("heap held", file.size(), double(cost.peak), most_bytes);
#endif
    // Under the sanitizers: a second, and 100 microseconds an input byte. Processor time still
    // grows on a busy machine (caches shared, frequency lowered): over it twice before it counts.
    const double most_seconds = 1.0 + 100e-6 * double(file.size());
    if (cost.seconds > most_seconds && (cost = decode()).seconds > most_seconds)
        found("microseconds of processor", file.size(), cost.seconds * 1e6, most_seconds * 1e6);
    return 0;
}
