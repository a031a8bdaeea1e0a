#pragma once
// How text looks: a TextStyle has every field; a TextStyleRefinement has each one optional
// and is merged into a style (or another refinement) with later settings winning. Windows
// keep a stack of refinements that element styles push for their children.
//
// The field lists are written once, in LUMO_TEXT_STYLE_FIELDS, and generate the style, its
// refinement and both refine routines, so a field cannot be forgotten in one of them.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lumo/foundation/color.hpp"
#include "lumo/foundation/geometry.hpp"
#include "lumo/support/shared_text.hpp"

namespace lumo {

enum class FontStyle : std::uint8_t { Normal = 0, Italic = 1, Oblique = 2 };
enum class WhiteSpace : std::uint8_t { Normal = 0, Nowrap = 1 };
enum class TextAlign : std::uint8_t { Left = 0, Center = 1, Right = 2 };

// One OpenType feature setting, such as ("calt", 0).
struct FontFeature {
    SharedText tag;
    std::uint32_t value = 0;
    friend bool operator==(const FontFeature&, const FontFeature&) = default;
};

// A shared, immutable list of feature settings; copies share the list.
class FontFeatures {
public:
    FontFeatures() noexcept = default;
    explicit FontFeatures(std::vector<FontFeature> features)
        : list_(std::make_shared<const std::vector<FontFeature>>(std::move(features))) {}

    std::span<const FontFeature> entries() const noexcept {
        return list_ ? std::span<const FontFeature>(*list_) : std::span<const FontFeature>();
    }
    friend bool operator==(const FontFeatures& a, const FontFeatures& b) noexcept {
        if (a.list_ == b.list_)
            return true;
        auto x = a.entries();
        auto y = b.entries();
        return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }

private:
    std::shared_ptr<const std::vector<FontFeature>> list_;  // null: empty
};

// A shared list of family names the platform may fall back to; copies share the list.
class FontFallbacks {
public:
    FontFallbacks() noexcept = default;
    explicit FontFallbacks(std::vector<SharedText> families)
        : list_(std::make_shared<const std::vector<SharedText>>(std::move(families))) {}

    std::span<const SharedText> families() const noexcept {
        return list_ ? std::span<const SharedText>(*list_) : std::span<const SharedText>();
    }
    friend bool operator==(const FontFallbacks& a, const FontFallbacks& b) noexcept {
        if (a.list_ == b.list_)
            return true;
        auto x = a.families();
        auto y = b.families();
        return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }

private:
    std::shared_ptr<const std::vector<SharedText>> list_;  // null: empty
};

// Colours compare by bit pattern (Hsla's ==).
struct UnderlineStyle {
    std::optional<Hsla> color;
    Pixels thickness{};
    bool wavy = false;
    friend bool operator==(const UnderlineStyle&, const UnderlineStyle&) = default;
};

struct StrikethroughStyle {
    std::optional<Hsla> color;
    Pixels thickness{};
    friend bool operator==(const StrikethroughStyle&, const StrikethroughStyle&) = default;
};

// Where text that does not fit is cut, and the text that marks the cut.
struct TextOverflow {
    enum class Kind : std::uint8_t { Truncate = 0, TruncateStart = 1, TruncateMiddle = 2 };
    Kind kind = Kind::Truncate;
    SharedText marker;
    friend bool operator==(const TextOverflow&, const TextOverflow&) = default;
};

// The golden ratio as the exact float the default line height has always used.
inline constexpr float DEFAULT_LINE_HEIGHT_FRACTION = std::bit_cast<float>(0x3FCF1BBDu);

// X(type, name, default): a field the style always has.
// O(type, name): a field that is optional in the style as well; a refinement can set it but
// not clear it.
#define LUMO_TEXT_STYLE_FIELDS(X, O)                                                       \
    X(Hsla, color, black())                                                                \
    X(SharedText, font_family, ".SystemUIFont")                                            \
    X(FontFeatures, font_features, FontFeatures())                                         \
    O(FontFallbacks, font_fallbacks)                                                       \
    X(FixedLength, font_size, FixedLength::rems(Rems(1.0f)))                               \
    X(DefiniteLength, line_height, DefiniteLength::fraction(DEFAULT_LINE_HEIGHT_FRACTION)) \
    X(float, font_weight, 400.0f)                                                          \
    X(FontStyle, font_style, FontStyle::Normal)                                            \
    O(Hsla, background_color)                                                              \
    O(UnderlineStyle, underline)                                                           \
    O(StrikethroughStyle, strikethrough)                                                   \
    X(WhiteSpace, white_space, WhiteSpace::Normal)                                         \
    O(TextOverflow, text_overflow)                                                         \
    X(TextAlign, text_align, TextAlign::Left)                                              \
    O(std::size_t, line_clamp)

struct TextStyleRefinement {
#define LUMO_REFINEMENT_FIELD(type, name, ...) std::optional<type> name;
    LUMO_TEXT_STYLE_FIELDS(LUMO_REFINEMENT_FIELD, LUMO_REFINEMENT_FIELD)
#undef LUMO_REFINEMENT_FIELD

    // Every field that `other` sets overwrites this one's.
    void refine(const TextStyleRefinement& other);
    // True when no field is set.
    bool is_empty() const noexcept;
    friend bool operator==(const TextStyleRefinement&, const TextStyleRefinement&) = default;
};

struct TextStyle {
#define LUMO_STYLE_FIELD(type, name, default_value) type name = default_value;
#define LUMO_OPTIONAL_FIELD(type, name) std::optional<type> name;
    LUMO_TEXT_STYLE_FIELDS(LUMO_STYLE_FIELD, LUMO_OPTIONAL_FIELD)
#undef LUMO_STYLE_FIELD
#undef LUMO_OPTIONAL_FIELD

    // Every field that the refinement sets replaces this one's (an underline or a
    // strikethrough as a whole record).
    void refine(const TextStyleRefinement& refinement);
    friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

}  // namespace lumo
