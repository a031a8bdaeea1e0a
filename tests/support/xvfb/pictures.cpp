/*
 * Reads pictures through ImageMagick and compares them: read_picture and window_picture run
 * convert or import with run_program and parse the PPM it prints. half_size and median build new
 * pictures sample by sample, and compare counts differing pixels block by block within a region. A
 * picture that cannot be read comes back empty, which median and compare treat as a mismatch.
 */
#include "pictures.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "xvfb.hpp"

namespace tessal::testing {

namespace {

// A binary PPM as ImageMagick writes it: "P6", width, height, 255, one whitespace, the samples.
Picture from_ppm(const ProgramResult& shot) {
    // %n records how many characters the header took; a nonzero status, a header that does not
    // parse or a maximum other than 255 gives an empty picture.
    int width = 0, height = 0, maximum = 0, consumed = 0;
    if (shot.status != 0 ||
        std::sscanf(shot.output.c_str(), "P6 %d %d %d%n", &width, &height, &maximum, &consumed) != 3 ||
        maximum != 255 || std::size_t(consumed) >= shot.output.size())
        return {};
    // The + 1 skips the single whitespace byte after 255; the size check then rejects a short
    // shot, e.g. a 4x2 picture needs exactly 24 bytes.
    std::string rgb = shot.output.substr(std::size_t(consumed) + 1);
    if (width <= 0 || height <= 0 || rgb.size() != std::size_t(width) * std::size_t(height) * 3)
        return {};
    return {width, height, std::move(rgb)};
}

}  // namespace

Picture read_picture(const std::string& file, const std::string& display) {
    return from_ppm(run_program({"convert", file, "-depth", "8", "ppm:-"}, display));
}

Picture half_size(const Picture& picture) {
    // Integer halving drops an odd last row or column: a 5x3 picture becomes 2x1.
    Picture half{picture.width / 2, picture.height / 2, {}};
    half.rgb.resize(std::size_t(half.width) * std::size_t(half.height) * 3);
    for (int y = 0; y < half.height; ++y)
        for (int x = 0; x < half.width; ++x)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        sum += std::uint8_t(
                            picture
                                .rgb[(std::size_t(2 * y + dy) * std::size_t(picture.width) + std::size_t(2 * x + dx)) *
                                         3 +
                                     std::size_t(c)]);
                // Adding 2 rounds the mean of four samples to nearest: 10, 10, 11, 11 sum to 42,
                // and 44 / 4 gives 11.
                half.rgb[(std::size_t(y) * std::size_t(half.width) + std::size_t(x)) * 3 + std::size_t(c)] =
                    char((sum + 2) / 4);
            }
    return half;
}

Picture median(const Picture& a, const Picture& b, const Picture& c) {
    if (b.rgb.size() != a.rgb.size() || c.rgb.size() != a.rgb.size())
        return {};
    Picture middle = a;
    for (std::size_t i = 0; i < middle.rgb.size(); ++i) {
        const std::uint8_t x = std::uint8_t(a.rgb[i]), y = std::uint8_t(b.rgb[i]), z = std::uint8_t(c.rgb[i]);
        // The median of three without sorting: for 10, 200, 50, min(10, 200) is 10 and min(max(10,
        // 200), 50) is 50, so the result is 50.
        middle.rgb[i] = char(std::max(std::min(x, y), std::min(std::max(x, y), z)));
    }
    return middle;
}

Picture window_picture(const std::string& window, const std::string& display) {
    return from_ppm(run_program({"import", "-window", window, "-depth", "8", "ppm:-"}, display));
}

Difference compare(const Picture& a, const Picture& b, Region region, int block, int threshold,
                   const std::vector<Region>& ignored) {
    Difference difference;
    // Pictures of different sizes, or empty ones, count as wholly different, so a check on them
    // fails.
    if (a.width != b.width || a.height != b.height || a.empty() || b.empty())
        return {1.0, 1.0};
    // The region is clipped only at the right and bottom edges; blocks there come out smaller, and
    // pixels counts their real size.
    const int x_end = std::min(region.x + region.width, a.width);
    const int y_end = std::min(region.y + region.height, a.height);
    long differing = 0, total = 0;
    for (int by = region.y; by < y_end; by += block) {
        for (int bx = region.x; bx < x_end; bx += block) {
            int in_block = 0, pixels = 0;
            for (int y = by; y < std::min(by + block, y_end); ++y) {
                for (int x = bx; x < std::min(bx + block, x_end); ++x) {
                    const std::size_t i = (std::size_t(y) * std::size_t(a.width) + std::size_t(x)) * 3;
                    int worst = 0;
                    for (std::size_t c = 0; c < 3; ++c)
                        worst = std::max(worst,
                                         std::abs(int(std::uint8_t(a.rgb[i + c])) - int(std::uint8_t(b.rgb[i + c]))));
                    // With threshold 48, a channel off by 48 does not count and one off by 49
                    // does.
                    in_block += worst > threshold;
                    ++pixels;
                }
            }
            differing += in_block;
            total += pixels;
            // The overlap test uses the block's full size even where clipping made it smaller;
            // ignored blocks still count toward share.
            const bool skipped = std::any_of(ignored.begin(), ignored.end(), [&](const Region& r) {
                return bx < r.x + r.width && bx + block > r.x && by < r.y + r.height && by + block > r.y;
            });
            if (!skipped && pixels > 0)
                difference.worst_block = std::max(difference.worst_block, double(in_block) / pixels);
        }
    }
    difference.share = total > 0 ? double(differing) / double(total) : 0.0;
    return difference;
}

}  // namespace tessal::testing
