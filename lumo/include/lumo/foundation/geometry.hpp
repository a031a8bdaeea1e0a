#pragma once
// Units and shapes. Layout, styles and element bounds speak logical pixels (Pixels) and rems;
// the scene speaks ScaledPixels (logical pixels times the window's scale factor); the atlas,
// images and surfaces speak whole DevicePixels. The shapes are plain records generic over the
// unit, fields in the order the renderer's instance records rely on.
//
// Comparisons: == on float units is float equality (cache keys rely on it); taking the
// smaller or larger of two lengths (min, max, intersections) uses the IEEE total order.

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include <fmt/core.h>

#include "lumo/support/float.hpp"
#include "lumo/support/hash.hpp"

namespace lumo {

namespace detail {

// Arithmetic shared by the float units; U is the unit type, holding `float value`.
template <class U>
struct FloatUnitOps {
    friend constexpr U operator+(U a, U b) noexcept { return U(a.value + b.value); }
    friend constexpr U operator-(U a, U b) noexcept { return U(a.value - b.value); }
    friend constexpr U operator-(U a) noexcept { return U(-a.value); }
    friend constexpr U operator*(U a, float factor) noexcept { return U(a.value * factor); }
    friend constexpr U operator*(float factor, U a) noexcept { return U(factor * a.value); }
    friend constexpr U operator/(U a, float divisor) noexcept { return U(a.value / divisor); }
    friend constexpr float operator/(U a, U b) noexcept { return a.value / b.value; }
    friend constexpr U& operator+=(U& a, U b) noexcept { return a = a + b; }
    friend constexpr U& operator-=(U& a, U b) noexcept { return a = a - b; }
    friend constexpr U& operator*=(U& a, float factor) noexcept { return a = a * factor; }
    friend constexpr U& operator/=(U& a, float divisor) noexcept { return a = a / divisor; }
    friend constexpr bool operator==(U a, U b) noexcept { return a.value == b.value; }
    friend constexpr std::partial_ordering operator<=>(U a, U b) noexcept { return a.value <=> b.value; }
    friend constexpr std::strong_ordering total_cmp(U a, U b) noexcept { return lumo::total_cmp(a.value, b.value); }
};

}  // namespace detail

struct ScaledPixels;

// Logical pixel: the unit of layout, styles, element bounds and window geometry.
struct Pixels : detail::FloatUnitOps<Pixels> {
    float value = 0.0f;
    constexpr Pixels() noexcept = default;
    constexpr explicit Pixels(float v) noexcept : value(v) {}

    // The smaller and larger in the total order (so min(+0, -0) is -0).
    constexpr Pixels min(Pixels other) const noexcept { return Pixels(total_min(value, other.value)); }
    constexpr Pixels max(Pixels other) const noexcept { return Pixels(total_max(value, other.value)); }
    Pixels floor() const noexcept { return Pixels(std::floor(value)); }
    Pixels ceil() const noexcept { return Pixels(std::ceil(value)); }
    Pixels abs() const noexcept { return Pixels(std::fabs(value)); }
    constexpr ScaledPixels scale(float factor) const noexcept;
};

// Logical pixels times the window's scale factor: the unit of every scene primitive.
struct ScaledPixels : detail::FloatUnitOps<ScaledPixels> {
    float value = 0.0f;
    constexpr ScaledPixels() noexcept = default;
    constexpr explicit ScaledPixels(float v) noexcept : value(v) {}

    constexpr ScaledPixels min(ScaledPixels other) const noexcept {
        return ScaledPixels(total_min(value, other.value));
    }
    constexpr ScaledPixels max(ScaledPixels other) const noexcept {
        return ScaledPixels(total_max(value, other.value));
    }
    ScaledPixels floor() const noexcept { return ScaledPixels(std::floor(value)); }
    ScaledPixels ceil() const noexcept { return ScaledPixels(std::ceil(value)); }
};

constexpr ScaledPixels Pixels::scale(float factor) const noexcept { return ScaledPixels(value * factor); }

// Multiples of the rem size in force.
struct Rems : detail::FloatUnitOps<Rems> {
    float value = 0.0f;
    constexpr Rems() noexcept = default;
    constexpr explicit Rems(float v) noexcept : value(v) {}

    constexpr Pixels to_pixels(Pixels rem_size) const noexcept { return Pixels(value * rem_size.value); }
};

// One physical pixel: atlas tiles, image sizes, drawable and viewport sizes.
struct DevicePixels {
    std::int32_t value = 0;
    constexpr DevicePixels() noexcept = default;
    constexpr explicit DevicePixels(std::int32_t v) noexcept : value(v) {}

    friend constexpr DevicePixels operator+(DevicePixels a, DevicePixels b) noexcept {
        return DevicePixels(a.value + b.value);
    }
    friend constexpr DevicePixels operator-(DevicePixels a, DevicePixels b) noexcept {
        return DevicePixels(a.value - b.value);
    }
    friend constexpr DevicePixels operator-(DevicePixels a) noexcept { return DevicePixels(-a.value); }
    friend constexpr DevicePixels operator*(DevicePixels a, std::int32_t factor) noexcept {
        return DevicePixels(a.value * factor);
    }
    friend constexpr DevicePixels& operator+=(DevicePixels& a, DevicePixels b) noexcept { return a = a + b; }
    friend constexpr DevicePixels& operator-=(DevicePixels& a, DevicePixels b) noexcept { return a = a - b; }
    friend constexpr bool operator==(DevicePixels, DevicePixels) noexcept = default;
    friend constexpr auto operator<=>(DevicePixels, DevicePixels) noexcept = default;

    constexpr DevicePixels min(DevicePixels other) const noexcept { return other.value < value ? other : *this; }
    constexpr DevicePixels max(DevicePixels other) const noexcept { return other.value > value ? other : *this; }
};

constexpr Pixels px(float value) noexcept { return Pixels(value); }
constexpr Rems rems(float value) noexcept { return Rems(value); }
constexpr ScaledPixels scaled_px(float value) noexcept { return ScaledPixels(value); }
constexpr DevicePixels device_px(std::int32_t value) noexcept { return DevicePixels(value); }

template <class T>
concept Unit =
    std::same_as<T, Pixels> || std::same_as<T, ScaledPixels> || std::same_as<T, Rems> || std::same_as<T, DevicePixels>;

// The smaller and larger of two values of a unit or of plain floats, floats in the total order.
template <class T>
constexpr T min_of(T a, T b) noexcept {
    if constexpr (std::floating_point<T>)
        return total_min(a, b);
    else if constexpr (Unit<T>)
        return a.min(b);
    else
        return b < a ? b : a;
}
template <class T>
constexpr T max_of(T a, T b) noexcept {
    if constexpr (std::floating_point<T>)
        return total_max(a, b);
    else if constexpr (Unit<T>)
        return a.max(b);
    else
        return b > a ? b : a;
}

template <class T>
struct Point {
    T x{};
    T y{};

    friend constexpr Point operator+(Point a, Point b) noexcept { return {a.x + b.x, a.y + b.y}; }
    friend constexpr Point operator-(Point a, Point b) noexcept { return {a.x - b.x, a.y - b.y}; }
    friend constexpr bool operator==(const Point&, const Point&) noexcept = default;

    template <class F>
    constexpr auto map(F&& f) const -> Point<decltype(f(x))> {
        return {f(x), f(y)};
    }
    constexpr Point<ScaledPixels> scale(float factor) const noexcept requires std::same_as<T, Pixels> {
        return {x.scale(factor), y.scale(factor)};
    }
};

template <class T>
struct Size {
    T width{};
    T height{};

    friend constexpr Size operator+(Size a, Size b) noexcept { return {a.width + b.width, a.height + b.height}; }
    friend constexpr Size operator-(Size a, Size b) noexcept { return {a.width - b.width, a.height - b.height}; }
    friend constexpr bool operator==(const Size&, const Size&) noexcept = default;

    template <class F>
    constexpr auto map(F&& f) const -> Size<decltype(f(width))> {
        return {f(width), f(height)};
    }
    // Per dimension, in the total order for floats.
    constexpr Size min(Size other) const noexcept { return {min_of(width, other.width), min_of(height, other.height)}; }
    constexpr Size max(Size other) const noexcept { return {max_of(width, other.width), max_of(height, other.height)}; }
    constexpr Size<ScaledPixels> scale(float factor) const noexcept requires std::same_as<T, Pixels> {
        return {width.scale(factor), height.scale(factor)};
    }
};

template <class T>
struct Bounds {
    Point<T> origin{};  // the top-left corner
    Size<T> size{};

    friend constexpr bool operator==(const Bounds&, const Bounds&) noexcept = default;

    static constexpr Bounds from_corners(Point<T> top_left, Point<T> bottom_right) noexcept {
        return {top_left, {bottom_right.x - top_left.x, bottom_right.y - top_left.y}};
    }

    constexpr T left() const noexcept { return origin.x; }
    constexpr T top() const noexcept { return origin.y; }
    constexpr T right() const noexcept { return origin.x + size.width; }
    constexpr T bottom() const noexcept { return origin.y + size.height; }
    constexpr Point<T> top_left() const noexcept { return origin; }
    constexpr Point<T> top_right() const noexcept { return {right(), origin.y}; }
    constexpr Point<T> bottom_left() const noexcept { return {origin.x, bottom()}; }
    // The far corner, origin + size.
    constexpr Point<T> bottom_right() const noexcept { return {right(), bottom()}; }
    constexpr Point<T> center() const noexcept requires(!std::same_as<T, DevicePixels>) {
        return {origin.x + size.width / 2.0f, origin.y + size.height / 2.0f};
    }

    // At or after the origin and before the far corner on both axes.
    constexpr bool contains(Point<T> point) const noexcept {
        return point.x >= origin.x && point.x < right() && point.y >= origin.y && point.y < bottom();
    }
    // Larger origin and smaller far corner per axis (total order for floats); a negative extent
    // becomes zero.
    constexpr Bounds intersect(const Bounds& other) const noexcept {
        Point<T> top_left_corner{max_of(origin.x, other.origin.x), max_of(origin.y, other.origin.y)};
        Point<T> far{min_of(right(), other.right()), min_of(bottom(), other.bottom())};
        return {top_left_corner, {max_of(far.x - top_left_corner.x, T{}), max_of(far.y - top_left_corner.y, T{})}};
    }
    // True when width or height is not greater than zero.
    constexpr bool is_empty() const noexcept { return !(size.width > T{}) || !(size.height > T{}); }
    constexpr bool intersects(const Bounds& other) const noexcept { return !intersect(other).is_empty(); }
    // Smaller origin and larger far corner per axis.
    constexpr Bounds union_with(const Bounds& other) const noexcept {
        Point<T> top_left_corner{min_of(origin.x, other.origin.x), min_of(origin.y, other.origin.y)};
        Point<T> far{max_of(right(), other.right()), max_of(bottom(), other.bottom())};
        return from_corners(top_left_corner, far);
    }
    constexpr Bounds<ScaledPixels> scale(float factor) const noexcept requires std::same_as<T, Pixels> {
        return {origin.scale(factor), size.scale(factor)};
    }
    template <class F>
    constexpr auto map(F&& f) const -> Bounds<decltype(f(origin.x))> {
        return {origin.map(f), size.map(f)};
    }
};

template <class T>
struct Edges {
    T top{};
    T right{};
    T bottom{};
    T left{};

    friend constexpr bool operator==(const Edges&, const Edges&) noexcept = default;
    static constexpr Edges all(T value) noexcept { return {value, value, value, value}; }
    template <class F>
    constexpr auto map(F&& f) const -> Edges<decltype(f(top))> {
        return {f(top), f(right), f(bottom), f(left)};
    }
};

template <class T>
struct Corners {
    T top_left{};
    T top_right{};
    T bottom_right{};
    T bottom_left{};

    friend constexpr bool operator==(const Corners&, const Corners&) noexcept = default;
    static constexpr Corners all(T value) noexcept { return {value, value, value, value}; }
    template <class F>
    constexpr auto map(F&& f) const -> Corners<decltype(f(top_left))> {
        return {f(top_left), f(top_right), f(bottom_right), f(bottom_left)};
    }
};

// The visible region of a primitive: nothing outside `bounds` is drawn.
template <class T>
struct ContentMask {
    Bounds<T> bounds{};

    friend constexpr bool operator==(const ContentMask&, const ContentMask&) noexcept = default;
    constexpr ContentMask intersect(const ContentMask& other) const noexcept {
        return {bounds.intersect(other.bounds)};
    }
    constexpr ContentMask<ScaledPixels> scale(float factor) const noexcept requires std::same_as<T, Pixels> {
        return {bounds.scale(factor)};
    }
};

// A 2 by 2 matrix stored row by row, then a translation: p maps to
// (r00 x + r01 y + t0, r10 x + r11 y + t1).
struct TransformationMatrix {
    float rotation_scale[2][2] = {{1.0f, 0.0f}, {0.0f, 1.0f}};
    float translation[2] = {0.0f, 0.0f};

    static constexpr TransformationMatrix unit() noexcept { return {}; }
    constexpr Point<ScaledPixels> apply(Point<ScaledPixels> p) const noexcept {
        return {ScaledPixels(rotation_scale[0][0] * p.x.value + rotation_scale[0][1] * p.y.value + translation[0]),
                ScaledPixels(rotation_scale[1][0] * p.x.value + rotation_scale[1][1] * p.y.value + translation[1])};
    }
    friend constexpr bool operator==(const TransformationMatrix& a, const TransformationMatrix& b) noexcept {
        return a.rotation_scale[0][0] == b.rotation_scale[0][0] && a.rotation_scale[0][1] == b.rotation_scale[0][1] &&
               a.rotation_scale[1][0] == b.rotation_scale[1][0] && a.rotation_scale[1][1] == b.rotation_scale[1][1] &&
               a.translation[0] == b.translation[0] && a.translation[1] == b.translation[1];
    }
};

// ---- Lengths used by styles and the layout bridge: a kind and one float. ----

// Does not depend on a parent: pixels, or rems of the rem size in force.
struct FixedLength {
    enum class Kind : std::uint32_t { Pixels = 0, Rems = 1 };
    Kind kind = Kind::Pixels;
    float value = 0.0f;

    static constexpr FixedLength px(Pixels p) noexcept { return {Kind::Pixels, p.value}; }
    static constexpr FixedLength rems(Rems r) noexcept { return {Kind::Rems, r.value}; }

    constexpr Pixels to_pixels(Pixels rem_size) const noexcept {
        return kind == Kind::Rems ? Pixels(value * rem_size.value) : Pixels(value);
    }
    // Zero whatever the kind.
    constexpr bool is_zero() const noexcept { return value == 0.0f; }
    friend constexpr bool operator==(const FixedLength&, const FixedLength&) noexcept = default;
};

// A fixed length, or a fraction of the parent's corresponding size (1.0 is all of it).
struct DefiniteLength {
    enum class Kind : std::uint32_t { Pixels = 0, Rems = 1, Fraction = 2 };
    Kind kind = Kind::Pixels;
    float value = 0.0f;

    constexpr DefiniteLength() noexcept = default;
    constexpr DefiniteLength(Kind k, float v) noexcept : kind(k), value(v) {}
    constexpr DefiniteLength(FixedLength fixed) noexcept
        : kind(fixed.kind == FixedLength::Kind::Rems ? Kind::Rems : Kind::Pixels), value(fixed.value) {}
    constexpr DefiniteLength(Pixels p) noexcept : kind(Kind::Pixels), value(p.value) {}
    constexpr DefiniteLength(Rems r) noexcept : kind(Kind::Rems), value(r.value) {}
    static constexpr DefiniteLength fraction(float f) noexcept { return {Kind::Fraction, f}; }

    constexpr bool is_fraction() const noexcept { return kind == Kind::Fraction; }
    // The fixed length, when this is not a fraction.
    constexpr FixedLength fixed() const noexcept {
        return {kind == Kind::Rems ? FixedLength::Kind::Rems : FixedLength::Kind::Pixels, value};
    }
    // A fraction takes its share of base_size.
    constexpr Pixels to_pixels(Pixels base_size, Pixels rem_size) const noexcept {
        switch (kind) {
            case Kind::Pixels:
                return Pixels(value);
            case Kind::Rems:
                return Pixels(value * rem_size.value);
            case Kind::Fraction:
                return Pixels(value * base_size.value);
        }
        return Pixels(value);
    }
    constexpr bool is_zero() const noexcept { return value == 0.0f; }
    friend constexpr bool operator==(const DefiniteLength&, const DefiniteLength&) noexcept = default;
};

// A definite length, or auto (the layout engine decides).
struct Length {
    enum class Kind : std::uint32_t { Pixels = 0, Rems = 1, Fraction = 2, Auto = 3 };
    Kind kind = Kind::Auto;
    float value = 0.0f;

    constexpr Length() noexcept = default;
    constexpr Length(Kind k, float v) noexcept : kind(k), value(v) {}
    constexpr Length(DefiniteLength d) noexcept : kind(static_cast<Kind>(d.kind)), value(d.value) {}
    constexpr Length(FixedLength f) noexcept : Length(DefiniteLength(f)) {}
    constexpr Length(Pixels p) noexcept : kind(Kind::Pixels), value(p.value) {}
    constexpr Length(Rems r) noexcept : kind(Kind::Rems), value(r.value) {}
    static constexpr Length auto_() noexcept { return {}; }

    constexpr bool is_auto() const noexcept { return kind == Kind::Auto; }
    // The definite length, when this is not auto.
    constexpr DefiniteLength definite() const noexcept {
        return {static_cast<DefiniteLength::Kind>(kind == Kind::Auto ? Kind::Pixels : kind), value};
    }
    friend constexpr bool operator==(const Length&, const Length&) noexcept = default;
};

// How a window is placed. The bounds are the frame in screen coordinates; for the two
// non-windowed kinds they are the size to restore to.
struct WindowBounds {
    enum class Kind : std::uint8_t { Windowed = 0, Maximized = 1, Fullscreen = 2 };
    Kind kind = Kind::Windowed;
    Bounds<Pixels> bounds{};

    static constexpr WindowBounds Windowed(Bounds<Pixels> b) noexcept { return {Kind::Windowed, b}; }
    static constexpr WindowBounds Maximized(Bounds<Pixels> b) noexcept { return {Kind::Maximized, b}; }
    static constexpr WindowBounds Fullscreen(Bounds<Pixels> b) noexcept { return {Kind::Fullscreen, b}; }

    constexpr Bounds<Pixels> get_bounds() const noexcept { return bounds; }
    friend constexpr bool operator==(const WindowBounds&, const WindowBounds&) noexcept = default;
};

// ---- Record layouts the renderer shares. ----
static_assert(std::is_standard_layout_v<Pixels> && sizeof(Pixels) == 4);
static_assert(std::is_standard_layout_v<ScaledPixels> && sizeof(ScaledPixels) == 4);
static_assert(std::is_standard_layout_v<DevicePixels> && sizeof(DevicePixels) == 4);
static_assert(std::is_trivially_copyable_v<Bounds<ScaledPixels>>);
static_assert(std::is_standard_layout_v<Point<ScaledPixels>> && sizeof(Point<ScaledPixels>) == 8);
static_assert(std::is_standard_layout_v<Bounds<ScaledPixels>> && sizeof(Bounds<ScaledPixels>) == 16);
static_assert(offsetof(Bounds<ScaledPixels>, size) == 8);
static_assert(std::is_standard_layout_v<Bounds<DevicePixels>> && sizeof(Bounds<DevicePixels>) == 16);
static_assert(std::is_standard_layout_v<Corners<ScaledPixels>> && sizeof(Corners<ScaledPixels>) == 16);
static_assert(offsetof(Corners<ScaledPixels>, bottom_right) == 8);
static_assert(std::is_standard_layout_v<Edges<ScaledPixels>> && sizeof(Edges<ScaledPixels>) == 16);
static_assert(offsetof(Edges<ScaledPixels>, left) == 12);
static_assert(std::is_standard_layout_v<ContentMask<ScaledPixels>> && sizeof(ContentMask<ScaledPixels>) == 16);
static_assert(std::is_standard_layout_v<TransformationMatrix> && sizeof(TransformationMatrix) == 24);
static_assert(offsetof(TransformationMatrix, translation) == 16);

// ---- Hashing (floats by canonical bits). ----
inline void hash_append(Hasher& h, Pixels v) noexcept { h.write_f32(v.value); }
inline void hash_append(Hasher& h, ScaledPixels v) noexcept { h.write_f32(v.value); }
inline void hash_append(Hasher& h, Rems v) noexcept { h.write_f32(v.value); }
inline void hash_append(Hasher& h, DevicePixels v) noexcept { h.write_u32(static_cast<std::uint32_t>(v.value)); }
template <class T>
void hash_append(Hasher& h, const Point<T>& p) noexcept {
    hash_append(h, p.x);
    hash_append(h, p.y);
}
template <class T>
void hash_append(Hasher& h, const Size<T>& s) noexcept {
    hash_append(h, s.width);
    hash_append(h, s.height);
}
template <class T>
void hash_append(Hasher& h, const Bounds<T>& b) noexcept {
    hash_append(h, b.origin);
    hash_append(h, b.size);
}

}  // namespace lumo

// Debug texts: "12 px (device)" and "Size { 10 px (device) × 20 px (device) }".
template <>
struct fmt::formatter<lumo::DevicePixels> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    template <class Ctx>
    auto format(lumo::DevicePixels p, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "{} px (device)", p.value);
    }
};
template <>
struct fmt::formatter<lumo::Pixels> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    template <class Ctx>
    auto format(lumo::Pixels p, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "{}px", p.value);
    }
};
template <class T>
struct fmt::formatter<lumo::Size<T>> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    template <class Ctx>
    auto format(const lumo::Size<T>& s, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "Size {{ {} \u00d7 {} }}", s.width, s.height);
    }
};
