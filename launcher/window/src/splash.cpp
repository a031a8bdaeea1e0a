// Particles of the splash paintings. Sections: the hash, one function per emitter kind, the
// pictures, the placement over a box.
//
// Float arithmetic is written in the order the formulas read, in f32, so that every machine
// draws the same particles. The time comes in whole nanoseconds: what a formula does with it
// (a phase, a distance along a wrapping path) is reduced by the formula's own period in double
// first, so the float arithmetic sees small numbers whatever the uptime.
#include "launcher_window/splash.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "base/fatal.hpp"
#include "embedded_assets.hpp"
#include "lumo/support/float.hpp"

namespace launcher::splash {

namespace {

// `PI` serves the f32 sine arguments; `TWO_PI` is in double, to reduce phases before they become
// floats.
constexpr float PI = std::numbers::pi_v<float>;
constexpr double TWO_PI = 2.0 * std::numbers::pi;

double seconds(AnimationTime t) { return static_cast<double>(t.count()) / 1e9; }

// `value` less whole multiples of `period` (the sign of `value`), as a float.
float reduced(double value, double period) { return static_cast<float>(std::fmod(value, period)); }

float clamp01(float value) { return std::clamp(value, 0.0f, 1.0f); }

// Callers clamp alpha to [0, 1] first, so the byte runs from 0 to 255.
std::uint32_t alpha_byte(float alpha) { return lumo::saturating_cast<std::uint32_t>(255.0f * alpha); }

// The colour takes the top three bytes and alpha the low byte: rgb_alpha(0x8A8F96, 1.0) gives
// 0x8A8F96FF.
std::uint32_t rgb_alpha(std::uint32_t rgb, float alpha) { return (rgb << 8) | alpha_byte(alpha); }

// r0 … r7 of one particle.
struct Randoms {
    std::uint32_t seed;
    std::uint32_t particle;
    float operator[](std::uint32_t channel) const { return particle_random(seed, channel, particle); }
};

// A particle that lives `life` seconds from a random phase (r1 of its life) and fades in and out
// along a half sine up to `peak`: its age fraction and its alpha.
struct Pulse {
    float a;
    float alpha;
};
Pulse pulse(const Randoms& r, double t, float life, float peak) {
    // Example: life 4, r1 0.5, t 1 gives (1 + 2) mod 4 = 3, so a = 0.75. Then sin(0.75π) ≈ 0.707,
    // and with a peak of 0.34 the alpha is ≈ 0.24.
    const float a = reduced(t + static_cast<double>(r[1] * life), static_cast<double>(life)) / life;
    return {a, clamp01(peak * std::sin(PI * a))};
}

// There are three layers of 220, 110 and 40 flakes, each larger, faster and blurrier than the one
// before. Each flake falls at 0.8 to 1.2 times its layer's speed and wraps vertically over 788,
// starting 10 above. Horizontally it sways ±16 around a base that drifts at a quarter of its fall
// speed and wraps over 1376.
void flakes(std::uint32_t sigma, double t, std::vector<Sprite>& out) {
    struct Layer {
        std::uint32_t count;
        float size, speed, blur;
    };
    static constexpr Layer LAYERS[] = {{220, 1.6f, 38.0f, 0.0f}, {110, 2.8f, 70.0f, 0.6f}, {40, 5.0f, 140.0f, 2.0f}};
    for (std::uint32_t layer = 0; layer < 3; ++layer) {
        const Layer& l = LAYERS[layer];
        for (std::uint32_t i = 0; i < l.count; ++i) {
            // The seed is shifted by 31 per layer, so that flake i of each layer draws different
            // numbers.
            const Randoms r{sigma + 31 * layer, i};
            const float v = l.speed * (0.8f + 0.4f * r[1]);
            // The fallen distance is reduced by 788 in double first, so the float sum below stays
            // small at any uptime.
            const float fallen = reduced(t * static_cast<double>(v), 788.0);
            const float y = std::fmod(788.0f * r[2] + fallen, 788.0f) - 10.0f;
            const float sway = reduced(1.3 * t, TWO_PI);
            const float drift = reduced(0.25 * static_cast<double>(v) * t, 1376.0);
            float x = std::fmod(1376.0f * r[3] + 16.0f * std::sin(sway + 2.0f * PI * r[4]) + drift, 1376.0f);
            // `fmod` keeps the sign of its argument: a small r3 with a negative sway gives a
            // negative x, which is moved back into [0, 1376).
            if (x < 0.0f)
                x += 1376.0f;
            // The size is 0.7 to 1.3 times the layer's.
            const float d = l.size * (0.7f + 0.6f * r[0]);
            out.push_back({x, y, d, d, 0xF6F8FFD8, l.blur});
        }
    }
}

// There are 14 puffs, each living 4 to 6 s. Over a life a puff rises 170 × scale, and its radius
// grows from 14 to 64 × scale. Subtracting `rho` turns the centre into the top-left corner of a 2ρ
// box.
void smoke(const Smoke& e, std::uint32_t sigma, double t, std::vector<Sprite>& out) {
    for (std::uint32_t i = 0; i < 14; ++i) {
        const Randoms r{sigma, i};
        const auto [a, alpha] = pulse(r, t, 4.0f + 2.0f * r[0], 0.34f);
        const float rho = e.scale * (14.0f + 50.0f * a);
        const float x =
            e.x + (r[2] - 0.3f) * 60.0f * e.scale * a + 10.0f * std::sin(6.0f * a + static_cast<float>(i)) - rho;
        const float y = e.y - 170.0f * e.scale * a - rho;
        out.push_back({x, y, 2.0f * rho, 2.0f * rho, rgb_alpha(0x8A8F96, alpha), 0.7f * rho});
    }
}

// The index is cast from a 64-bit counter because the emitter's count can be wider than the hash's
// 32-bit particle index.
void sparks(const Sparks& e, std::uint32_t sigma, double t, std::vector<Sprite>& out) {
    for (std::uint64_t n = 0; n < e.count; ++n) {
        const auto i = static_cast<std::uint32_t>(n);
        const float fi = static_cast<float>(i);
        const Randoms r{sigma, i};
        const float period = 1.6f + 1.6f * r[0];
        // The phase is in seconds, not a share of the period.
        const float tau = reduced(t + static_cast<double>(3.2f * r[1]), static_cast<double>(period));
        const float a = tau / period;
        // Alpha fades linearly over the period, and a fast sine at 23 rad/s flickers it between
        // 60% and 100% of that.
        const float alpha = clamp01((1.0f - a) * (0.6f + 0.4f * std::sin(23.0f * tau + fi)));
        const float wobble = 8.0f * std::sin((2.0f + 3.0f * r[4]) * tau + fi);
        const float d = 1.6f + 1.8f * r[7];
        const float x = e.x + 22.0f * (r[3] - 0.5f) + 45.0f * a * (2.0f * r[2] - 1.0f) + wobble;
        // The spark rises 50 to 110 per second of tau, then starts again from the base when the
        // period wraps.
        const float y = e.y - (50.0f + 60.0f * r[5]) * tau;
        // As the spark ages (a from 0 to 1), green falls from 240 to 150 and blue from 60 to 0.
        // They sit in the same byte layout as `rgb_alpha`, below a top byte of 0xFF.
        const std::uint32_t green = lumo::saturating_cast<std::uint32_t>(150.0f + 90.0f * (1.0f - a));
        const std::uint32_t blue = lumo::saturating_cast<std::uint32_t>(60.0f * (1.0f - a));
        const std::uint32_t color = (0xFFu << 24) | (green << 16) | (blue << 8) | alpha_byte(alpha);
        out.push_back({x, y, d, d, color, 1.5f});
    }
}

// One sprite, centred on (x, y), pulses with two sines at 9.1 and 23.7 rad/s. `sigma` offsets
// their phases, so `f` stays within 0.84 to 1.16 and the size within about ±1.6% of `e.size`.
void glow(const Glow& e, std::uint32_t sigma, double t, std::vector<Sprite>& out) {
    const double s = static_cast<double>(sigma);
    const float slow = reduced(9.1 * t + s, TWO_PI);
    const float fast = reduced(23.7 * t + 0.3 * s, TWO_PI);
    const float f = 1.0f + 0.1f * std::sin(slow) + 0.06f * std::sin(fast);
    const float alpha = clamp01(0.42f * f);
    const float d = (0.9f + 0.1f * f) * e.size;
    out.push_back({e.x - d / 2.0f, e.y - d / 2.0f, d, d, rgb_alpha(e.colour, alpha), 0.8f * d});
}

void falls(const Falls& e, std::uint32_t sigma, double t, std::vector<Sprite>& out) {
    // `h` is the height of the trapezoid that the streaks fall through, between the top and bottom
    // edges.
    const float h = e.bottom_y - e.top_y;
    for (std::uint32_t i = 0; i < 46; ++i) {
        const Randoms r{sigma, i};
        const float run = reduced(t * static_cast<double>(260.0f + 160.0f * r[2]), static_cast<double>(h));
        const float y = e.top_y + std::fmod(h * r[3] + run, h);
        // `g` is the share of the way down; the left and right edges are interpolated at that
        // height, and the streak's x lies at r0 between them.
        const float g = clamp01((y - e.top_y) / h);
        const float left = e.top_left_x + (e.bottom_left_x - e.top_left_x) * g;
        const float right = e.top_right_x + (e.bottom_right_x - e.top_right_x) * g;
        const float x = left + r[0] * (right - left);
        const float width = 1.5f + 1.5f * r[4];
        // The streak's length is cut at `bottom_y`, so no streak hangs below the fall.
        const float height = std::min(24.0f + 50.0f * r[1], e.bottom_y - y);
        // Streak alpha ranges from 0.14 to 0.30; the `min` never binds for r in [0, 1).
        out.push_back({x, y, width, height, rgb_alpha(0xF4F8FA, std::min(0.14f + 0.16f * r[5], 1.0f)), 1.5f});
    }
}

// There are 18 puffs with lives of 1.5 to 3 s. Each grows from 12 to 38, rises 25 to 65 over its
// life and spreads across `e.spread` around x. The box is 2s by 1.4s, offset to stay centred.
void spray(const Spray& e, std::uint32_t sigma, double t, std::vector<Sprite>& out) {
    for (std::uint32_t i = 0; i < 18; ++i) {
        const Randoms r{sigma, i};
        const auto [a, alpha] = pulse(r, t, 1.5f + 1.5f * r[0], 0.32f);
        const float s = 12.0f + 26.0f * a;
        const float base_x = e.x + e.spread * (r[2] - 0.5f);
        const float x = base_x + 16.0f * a * (r[3] - 0.5f) - s;
        const float y = e.y - a * (25.0f + 40.0f * r[4]) - 0.7f * s;
        out.push_back({x, y, 2.0f * s, 1.4f * s, rgb_alpha(0xEBF2F5, alpha), 0.6f * s});
    }
}

void glints(const Glints& e, std::uint32_t sigma, double t, std::vector<Sprite>& out) {
    for (std::uint32_t i = 0; i < 40; ++i) {
        const Randoms r{sigma, i};
        const auto [a, alpha] = pulse(r, t, 1.2f + 1.2f * r[0], 0.6f);
        const float g = std::min(r[2] + 0.08f * a, 1.0f);
        const float px = e.start_x + g * (e.end_x - e.start_x);
        const float py = e.start_y + g * (e.end_y - e.start_y);
        const float x = px + 120.0f * (r[3] - 0.5f);
        const float y = py + 50.0f * (r[4] - 0.5f);
        out.push_back({x, y, 6.0f + 14.0f * r[5], 2.0f, rgb_alpha(0xF4F8FA, alpha), 0.5f});
    }
}

// These counts must match the loops in the emitter functions, though they serve only to size the
// reservation: Flakes gives 220 + 110 + 40 = 370.
std::size_t particle_count(const Emitter& emitter) {
    struct Count {
        std::size_t operator()(const Flakes&) const { return 370; }
        std::size_t operator()(const Smoke&) const { return 14; }
        std::size_t operator()(const Sparks& e) const { return static_cast<std::size_t>(e.count); }
        std::size_t operator()(const Glow&) const { return 1; }
        std::size_t operator()(const Falls&) const { return 46; }
        std::size_t operator()(const Spray&) const { return 18; }
        std::size_t operator()(const Glints&) const { return 40; }
    };
    return std::visit(Count{}, emitter);
}

}  // namespace

// The bits are mixed by multiplications and shifts. The low 24 bits over 2^24 give a value in [0,
// 1) that a float holds exactly, since 24 bits fit its significand.
float particle_random(std::uint32_t seed, std::uint32_t channel, std::uint32_t particle) {
    std::uint32_t x = (particle * 0x9E3779B9u) ^ ((seed + channel) * 0x85EBCA6Bu);
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    return static_cast<float>(x & 0xFFFFFFu) / 16777216.0f;
}

std::vector<Sprite> sprites(const Painting& painting, AnimationTime time) {
    std::vector<Sprite> out;
    sprites(painting, time, out);
    return out;
}

// `out` is cleared and refilled, so a caller can reuse one vector across frames. Each emitter's
// seed comes from its index: emitter 0 gets 1 and emitter 2 gets 7919 × 2 + 1 = 15839.
void sprites(const Painting& painting, AnimationTime time, std::vector<Sprite>& out) {
    const double t = seconds(time);
    std::size_t count = 0;
    for (const Emitter& emitter : painting.emitters)
        count += particle_count(emitter);
    out.clear();
    out.reserve(count);
    for (std::size_t e = 0; e < painting.emitters.size(); ++e) {
        const std::uint32_t sigma = 7919u * static_cast<std::uint32_t>(e) + 1u;
        std::visit(
            [&](const auto& emitter) {
                using Kind = std::decay_t<decltype(emitter)>;
                // This chain covers the same kinds that `particle_count` counts; the final branch
                // is Glints.
                if constexpr (std::is_same_v<Kind, Flakes>)
                    flakes(sigma, t, out);
                else if constexpr (std::is_same_v<Kind, Smoke>)
                    smoke(emitter, sigma, t, out);
                else if constexpr (std::is_same_v<Kind, Sparks>)
                    sparks(emitter, sigma, t, out);
                else if constexpr (std::is_same_v<Kind, Glow>)
                    glow(emitter, sigma, t, out);
                else if constexpr (std::is_same_v<Kind, Falls>)
                    falls(emitter, sigma, t, out);
                else if constexpr (std::is_same_v<Kind, Spray>)
                    spray(emitter, sigma, t, out);
                else
                    glints(emitter, sigma, t, out);
            },
            painting.emitters[e]);
    }
}

// ---- Pictures ----

std::span<const std::uint8_t> picture(std::string_view name) {
    // The name must belong to a painting and have an embedded JPEG; either lack is fatal.
    for (const Painting& painting : PAINTINGS) {
        if (painting.name == name) {
            if (auto bytes = window::embedded_asset(fmt::format("{}.jpg", name)))
                return *bytes;
        }
    }
    base::fatal(fmt::format("peinture inconnue : {}", name));
}

std::vector<std::shared_ptr<lumo::Image>> decode_paintings() {
    std::vector<std::shared_ptr<lumo::Image>> images;
    images.reserve(PAINTINGS.size());
    // Images follow the order of `PAINTINGS`, so image i belongs to painting i. Each image gets
    // its own copy of the embedded bytes.
    for (const Painting& painting : PAINTINGS) {
        const auto bytes = picture(painting.name);
        images.push_back(std::make_shared<lumo::Image>(
            lumo::Image::from_bytes(lumo::ImageFormat::Jpeg, std::vector<std::uint8_t>(bytes.begin(), bytes.end()))));
    }
    return images;
}

// ---- Placement ----

Cover cover(float box_width, float box_height) {
    // The larger ratio makes the picture cover the whole box and centres the overflow. For a box
    // twice the picture's width and as tall as it, f = 2, and the offsets are x = 0 and y =
    // −PICTURE_HEIGHT / 2.
    const float f = std::max(box_width / PICTURE_WIDTH, box_height / PICTURE_HEIGHT);
    const float width = PICTURE_WIDTH * f;
    const float height = PICTURE_HEIGHT * f;
    return {f, width, height, (box_width - width) / 2.0f, (box_height - height) / 2.0f};
}

SpritePaint sprite_paint(const Sprite& sprite, const Cover& c) {
    SpritePaint paint{c.x + sprite.x * c.scale,
                      c.y + sprite.y * c.scale,
                      sprite.width * c.scale,
                      sprite.height * c.scale,
                      std::nullopt,
                      std::nullopt};
    // Sprites with blur up to 2 keep a solid fill, those with any blur get a shadow, and those
    // between get both. The larger smoke and spray puffs are therefore drawn only as a soft
    // shadow.
    if (sprite.blur <= 2.0f)
        paint.fill = lumo::Fill(lumo::rgba(sprite.color));
    if (sprite.blur > 0.0f)
        paint.shadow = lumo::BoxShadow{lumo::rgba(sprite.color).to_hsla(),
                                       {lumo::px(0.0f), lumo::px(0.0f)},
                                       lumo::px(sprite.blur * c.scale),
                                       lumo::px(0.0f),
                                       false};
    return paint;
}

PaintingLayout painting_layout(std::size_t index, float opacity, float box_width, float box_height, AnimationTime t) {
    PaintingLayout layout;
    std::vector<Sprite> particles;
    painting_layout(index, opacity, box_width, box_height, t, layout, particles);
    return layout;
}

// Both buffers are reused across frames. At zero opacity the painting's particles are not computed
// at all, and `layout.sprites` stays empty.
void painting_layout(std::size_t index, float opacity, float box_width, float box_height, AnimationTime t,
                     PaintingLayout& layout, std::vector<Sprite>& particles) {
    layout.picture = cover(box_width, box_height);
    layout.opacity = opacity;
    layout.sprites.clear();
    if (opacity > 0.0f) {
        sprites(PAINTINGS[index], t, particles);
        layout.sprites.reserve(particles.size());
        for (const Sprite& sprite : particles)
            layout.sprites.push_back(sprite_paint(sprite, layout.picture));
    }
}

AnimationTime elapsed(lumo::Instant started, lumo::Instant now) {
    // A `now` at or before `started` gives zero, so the animation time never runs backwards below
    // zero.
    return now > started ? std::chrono::duration_cast<AnimationTime>(now - started) : AnimationTime{0};
}

namespace {

// Interval i's share of the 5 s spread, in [0, 1).
float interval_random(std::uint32_t i) {
    std::uint32_t h = (i * 0x9e3779b9u) ^ 0x9656400fu;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    // `h >> 12` has at most 20 bits, so the XOR stays within the low 24 bits and the value stays
    // in [0, 1).
    return static_cast<float>((h & 0xffffffu) ^ (h >> 12)) / 16777216.0f;
}

// Interval i lasts 10 + 5 r(i) seconds, to the nanosecond.
AnimationTime interval_length(std::uint32_t i) {
    // Example: r = 0.5 gives 12.5 s, that is 12,500,000,000 ns.
    return AnimationTime{std::llround((10.0 + 5.0 * static_cast<double>(interval_random(i))) * 1e9)};
}

constexpr AnimationTime FADE = std::chrono::milliseconds(1500);

}  // namespace

// While pinned, `first` is shown alone with no fade. Otherwise `kept` carries the current interval
// from call to call, and each interval shows the next painting in turn, starting from `first`.
Rotation rotation(std::uint64_t first, bool pinned, AnimationTime t, RotationInterval& kept) {
    const std::size_t count = PAINTINGS.size();
    if (pinned) {
        const std::size_t index = first % count;
        return {index, index, 0.0f};
    }
    // A time before the kept interval (another clock) starts over from the first.
    if (kept.end == AnimationTime{0} || t < kept.start)
        kept = {0, AnimationTime{0}, interval_length(0)};
    // An interval that ends at t is over: the next one begins there.
    while (kept.end <= t) {
        // An end of zero marks an unset interval, which the reset above takes as a cue to start
        // over. The loop steps over every interval that has already ended, so a long pause catches
        // up in one call.
        kept.start = kept.end;
        ++kept.number;
        kept.end += interval_length(kept.number);
    }
    const std::size_t current = static_cast<std::size_t>((first + kept.number) % count);
    // The fade runs over the last 1.5 s of the interval. Example: an end of 12.5 s and t of 12.0 s
    // give (12.0 − 11.0) / 1.5 ≈ 0.67; earlier times clamp to 0.
    const float fade = static_cast<float>((t - (kept.end - FADE)).count()) / static_cast<float>(FADE.count());
    return {current, (current + 1) % count, std::clamp(fade, 0.0f, 1.0f)};
}

}  // namespace launcher::splash
