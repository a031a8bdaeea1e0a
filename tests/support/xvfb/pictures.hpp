#pragma once
// Pictures read back from files or X windows as 8-bit RGB, and how far two of them differ:
// the share of pixels off by more than a threshold, and the worst share within one square
// block (moving particles spread their changes thin; a changed word fills blocks).
#include <string>
#include <vector>

namespace tessal::testing {

struct Picture {
    int width = 0;
    int height = 0;
    std::string rgb;  // width * height * 3 bytes, rows top to bottom
    bool empty() const { return rgb.empty(); }
};

// A picture file; empty when unreadable.
Picture read_picture(const std::string& file, const std::string& display);
// Each 2 by 2 square averaged into one pixel.
Picture half_size(const Picture& picture);
// Each sample the middle of the three pictures': what holds still stays, what moves
// through (falling snow, sparks) goes. Empty unless the three have one size.
Picture median(const Picture& a, const Picture& b, const Picture& c);
// What an X window shows now (ImageMagick's import); empty when it cannot be read.
Picture window_picture(const std::string& window, const std::string& display);

struct Region {
    int x = 0, y = 0, width = 0, height = 0;
};
struct Difference {
    double share = 0;        // of the region's pixels that differ
    double worst_block = 0;  // the largest share within one block, ignored blocks aside
};
// Pixels differ when a channel is off by more than `threshold`. Blocks that meet `ignored` do not
// count toward the worst block. Both pictures must have one size.
Difference compare(const Picture& a, const Picture& b, Region region, int block = 12, int threshold = 48,
                   const std::vector<Region>& ignored = {});
inline Difference compare(const Picture& a, const Picture& b) { return compare(a, b, {0, 0, a.width, a.height}); }

}  // namespace tessal::testing
