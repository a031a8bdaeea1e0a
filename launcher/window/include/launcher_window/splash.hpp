// The Home view's background: three painted pictures and the particles drawn over them. The
// animation keeps no state: every frame computes every particle again from the time alone.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "lumo/foundation/color.hpp"
#include "lumo/foundation/image.hpp"
#include "lumo/foundation/style.hpp"
#include "lumo/platform/platform_dispatcher.hpp"

namespace launcher::splash {

// Pictures are 1376 by 768 units; emitters are placed in that space, y downward.
inline constexpr float PICTURE_WIDTH = 1376.0f;
inline constexpr float PICTURE_HEIGHT = 768.0f;

struct Flakes {};
struct Smoke {
    float scale, x, y;
};
struct Sparks {
    float x, y;
    std::uint64_t count;
};
struct Glow {
    float size;
    std::uint32_t colour;  // 0xRRGGBB
    float x, y;
};
struct Falls {
    float top_y, top_left_x, top_right_x, bottom_y, bottom_left_x, bottom_right_x;
};
struct Spray {
    float spread, x, y;
};
struct Glints {
    float start_x, start_y, end_x, end_y;
};
// The variant's index is the emitter's tag.
using Emitter = std::variant<Flakes, Smoke, Sparks, Glow, Falls, Spray, Glints>;

struct Painting {
    std::string_view name;
    std::span<const Emitter> emitters;
};

namespace detail {
inline constexpr Emitter CASCADE[] = {
    Falls{292, 762, 884, 470, 795, 940},
    Spray{140, 868, 500},
    Glints{900, 545, 1376, 760},
};
inline constexpr Emitter FONTE[] = {
    Smoke{0.8f, 206, 450}, Smoke{1.2f, 1152, 395}, Glow{70, 0xFF9A4A, 1157, 430}, Sparks{1155, 420, 30}, Flakes{},
};
inline constexpr Emitter FORGE[] = {
    Glow{230, 0xFFA04A, 567, 385}, Glow{22, 0xFFB060, 600, 472}, Glow{20, 0xFFB060, 631, 472},
    Glow{24, 0xFFB060, 671, 468},  Glow{20, 0xFFB060, 706, 472}, Smoke{0.7f, 565, 300},
    Sparks{567, 372, 70},
};
}  // namespace detail

// The index is the painting index used everywhere else.
inline constexpr std::array<Painting, 3> PAINTINGS = {{
    {"cascade", detail::CASCADE},
    {"fonte", detail::FONTE},
    {"forge", detail::FORGE},
}};

// One particle: top-left corner and size in picture units, 0xRRGGBBAA, glow radius.
struct Sprite {
    float x = 0, y = 0;
    float width = 0, height = 0;
    std::uint32_t color = 0;
    float blur = 0;

    bool operator==(const Sprite&) const = default;
};

// A fixed hash in [0, 1): the same seed, channel and particle number give the same value always.
float particle_random(std::uint32_t seed, std::uint32_t channel, std::uint32_t particle);

// The animation's time: how long the Home has been open, in whole nanoseconds. Each formula
// takes whole periods of its own off it in double before its float arithmetic, so particles
// move as finely after weeks open as in the first minute (a float of seconds would step by a
// quarter of a second after 30 days).
using AnimationTime = std::chrono::nanoseconds;

// Every particle of the painting at time `t`, emitter by emitter.
std::vector<Sprite> sprites(const Painting& painting, AnimationTime t);
// The same into `out` (emptied first), whose storage the caller keeps from frame to frame.
void sprites(const Painting& painting, AnimationTime t, std::vector<Sprite>& out);

// The embedded JPEG of a painting; a name that is not one of the three is fatal.
std::span<const std::uint8_t> picture(std::string_view name);

// The three pictures as shared images, in table order.
std::vector<std::shared_ptr<lumo::Image>> decode_paintings();

// The picture scaled to cover a box, the overflow split equally on both sides.
struct Cover {
    float scale = 0;
    float width = 0, height = 0;
    float x = 0, y = 0;  // negative where the picture overflows

    bool operator==(const Cover&) const = default;
};
Cover cover(float box_width, float box_height);

// How one sprite is drawn over the covering picture: a rounded box in pixels, a solid fill for
// sharp particles (blur up to 2) and a halo for blurred ones (blur above 0).
struct SpritePaint {
    float left = 0, top = 0, width = 0, height = 0;
    std::optional<lumo::Fill> fill;
    std::optional<lumo::BoxShadow> shadow;
};
SpritePaint sprite_paint(const Sprite& sprite, const Cover& cover);

// What the painting element holds: the picture's place, then one paint per sprite (none when
// the painting is hidden).
struct PaintingLayout {
    Cover picture;
    float opacity = 0;
    std::vector<SpritePaint> sprites;
};
PaintingLayout painting_layout(std::size_t index, float opacity, float box_width, float box_height, AnimationTime t);
// The same into `layout`, with `particles` for the painting's sprites: both keep their storage
// from frame to frame, so a steady frame makes no list.
void painting_layout(std::size_t index, float opacity, float box_width, float box_height, AnimationTime t,
                     PaintingLayout& layout, std::vector<Sprite>& particles);

// The time from `started` to `now` (none before it).
AnimationTime elapsed(lumo::Instant started, lumo::Instant now);

// Which paintings show at time `t`: each interval lasts 10 to 15 s by a hash of its number, and
// the next painting fades in over the last 1.5 s of it. Pinned, one painting stays.
struct Rotation {
    std::size_t current = 0;
    std::size_t next = 0;
    float fade = 0.0f;
    bool operator==(const Rotation&) const = default;
};
// The interval a rotation is in: its number and when it begins and ends. Kept by the caller from
// frame to frame, so that a frame steps only over the intervals ended since the last one rather
// than over every interval since the start.
struct RotationInterval {
    std::uint32_t number = 0;
    AnimationTime start{0};
    AnimationTime end{0};  // 0: not yet found
};
Rotation rotation(std::uint64_t first, bool pinned, AnimationTime t, RotationInterval& kept);

}  // namespace launcher::splash
