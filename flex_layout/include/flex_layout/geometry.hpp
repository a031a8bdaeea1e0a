#pragma once
// Value types of the layout engine: sizes, points, edges, lengths and available space.
// Every length is a float in the caller's unit (the engine does not care which).

#include <cstdint>
#include <optional>

namespace flex_layout {

template <class T>
struct Size {
    T width{};
    T height{};
    friend bool operator==(const Size&, const Size&) = default;
};

template <class T>
struct Point {
    T x{};
    T y{};
    friend bool operator==(const Point&, const Point&) = default;
};

// Four edges of a box, in CSS order of the properties (left, right, top, bottom).
template <class T>
struct Rect {
    T left{};
    T right{};
    T top{};
    T bottom{};
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The two ends of a span along one axis (grid lines).
template <class T>
struct Line {
    T start{};
    T end{};
    friend bool operator==(const Line&, const Line&) = default;
};

// A length or a percentage of the containing block (0.5 is 50 %).
struct LengthPercentage {
    enum class Kind : std::uint8_t { Length, Percent };
    Kind kind = Kind::Length;
    float value = 0.0f;

    static constexpr LengthPercentage length(float v) { return {Kind::Length, v}; }
    static constexpr LengthPercentage percent(float fraction) { return {Kind::Percent, fraction}; }
    friend bool operator==(const LengthPercentage&, const LengthPercentage&) = default;
};

// A length, a percentage or auto. Used for sizes, insets, margins and the flex basis.
struct LengthPercentageAuto {
    enum class Kind : std::uint8_t { Length, Percent, Auto };
    Kind kind = Kind::Auto;
    float value = 0.0f;

    static constexpr LengthPercentageAuto length(float v) { return {Kind::Length, v}; }
    static constexpr LengthPercentageAuto percent(float fraction) { return {Kind::Percent, fraction}; }
    static constexpr LengthPercentageAuto auto_() { return {Kind::Auto, 0.0f}; }
    constexpr bool is_auto() const { return kind == Kind::Auto; }
    friend bool operator==(const LengthPercentageAuto&, const LengthPercentageAuto&) = default;
};

using Dimension = LengthPercentageAuto;

// The space a box may take along one axis: a definite length, or a min-content or
// max-content constraint (the box is being measured for its intrinsic size).
struct AvailableSpace {
    enum class Kind : std::uint8_t { Definite, MinContent, MaxContent };
    Kind kind = Kind::MaxContent;
    float value = 0.0f;

    static constexpr AvailableSpace definite(float v) { return {Kind::Definite, v}; }
    static constexpr AvailableSpace min_content() { return {Kind::MinContent, 0.0f}; }
    static constexpr AvailableSpace max_content() { return {Kind::MaxContent, 0.0f}; }
    constexpr bool is_definite() const { return kind == Kind::Definite; }
    constexpr std::optional<float> as_definite() const {
        return kind == Kind::Definite ? std::optional<float>(value) : std::nullopt;
    }
    friend bool operator==(const AvailableSpace&, const AvailableSpace&) = default;
};

}  // namespace flex_layout
