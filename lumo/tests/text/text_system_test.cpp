// The application's text system: font resolution with fallbacks, the remembered outcomes,
// metrics and raster-bounds caches, and the line-wrapper pool.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lumo/text/line_wrapper.hpp"
#include "lumo/text/text_system.hpp"
#include "text/scripted_text_system.hpp"

namespace lumo {
namespace {

using lumo_test::ScriptedTextSystem;

// Equal arguments give equal fonts, so fonts built here can be compared with what the text system
// hands back for an id.
Font font(std::string_view family, float weight = 400.0f) {
    return Font{SharedText(family), FontFeatures(), std::nullopt, weight, FontStyle::Normal};
}

// The platform is held as the scripted type so a test can script answers and read call counts on
// the same object the text system was created with.
struct Fixture {
    explicit Fixture(std::vector<std::string> families = {".SystemUIFont", ".IvkMono", ".IvkSans", "Helvetica"})
        : platform(std::make_shared<ScriptedTextSystem>(std::move(families))),
          text_system(TextSystem::create(platform)) {}
    std::shared_ptr<ScriptedTextSystem> platform;
    std::shared_ptr<TextSystem> text_system;
};

struct FallbackCase {
    const char* name;
    std::vector<std::string> known;  // the platform's families
    std::string requested;
    std::string resolved;  // the family whose id comes back
};

class TextSystemFallback : public testing::TestWithParam<FallbackCase> {};

// Only a family the platform knows can come back, so the resolved family shows which entry of the
// request or fallback stack was the first one present.
TEST_P(TextSystemFallback, ResolvesToTheFirstKnownFamily) {
    const FallbackCase& c = GetParam();
    Fixture f(c.known);
    FontId id = f.text_system->resolve_font(font(c.requested));
    std::optional<Font> resolved = f.text_system->get_font_for_id(id);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->family.view(), c.resolved);
}

// The winner follows the fallback stack's order, not the known list: in MonoAliasFirst .IvkSans is
// listed first but .IvkMono comes earlier in the stack, so it is resolved.
INSTANTIATE_TEST_SUITE_P(
    Families, TextSystemFallback,
    testing::Values(FallbackCase{"Known", {"Inter", ".IvkMono"}, "Inter", "Inter"},
                    FallbackCase{"MonoAliasFirst", {".IvkSans", ".IvkMono", "Arial"}, "Missing", ".IvkMono"},
                    FallbackCase{"SansAlias", {"Arial", ".IvkSans"}, "Missing", ".IvkSans"},
                    FallbackCase{"Helvetica", {"Arial", "Helvetica", "Ubuntu"}, "Missing", "Helvetica"},
                    FallbackCase{"SegoeBeforeUbuntu", {"Ubuntu", "Segoe UI"}, "Missing", "Segoe UI"},
                    FallbackCase{"AdwaitaBeforeCantarell", {"Cantarell", "Adwaita Sans"}, "Missing", "Adwaita Sans"},
                    FallbackCase{"NotoBeforeDejaVu", {"DejaVu Sans", "Noto Sans", "Arial"}, "Missing", "Noto Sans"},
                    FallbackCase{"ArialLast", {"Arial"}, "Missing", "Arial"}),
    [](const testing::TestParamInfo<FallbackCase>& case_info) { return std::string(case_info.param.name); });

// With only Inter known nothing resolves and the process ends; the message lists the whole stack
// in order, with dots escaped because EXPECT_DEATH matches a regular expression.
TEST(TextSystemDeathTest, StopsWhenNoFamilyOfTheStackIsKnown) {
    EXPECT_DEATH(
        {
            Fixture f({"Inter"});
            f.text_system->resolve_font(font("Missing"));
        },
        "failed to resolve font 'Missing' or any of the fallbacks: \\.IvkMono, \\.IvkSans, Helvetica, Segoe UI, "
        "Ubuntu, Adwaita Sans, Cantarell, Noto Sans, DejaVu Sans, Arial");
}

TEST(TextSystem, FallbackStackHoldsNormalFontsInOrder) {
    Fixture f;
    const auto& stack = f.text_system->fallback_font_stack();
    std::vector<std::string> families;
    for (const Font& fallback : stack) {
        families.push_back(fallback.family.str());
        EXPECT_EQ(fallback.weight, 400.0f);
        EXPECT_EQ(fallback.style, FontStyle::Normal);
        EXPECT_TRUE(fallback.features.entries().empty());
        EXPECT_FALSE(fallback.fallbacks);
    }
    EXPECT_EQ(families, (std::vector<std::string>{".IvkMono", ".IvkSans", "Helvetica", "Segoe UI", "Ubuntu",
                                                  "Adwaita Sans", "Cantarell", "Noto Sans", "DejaVu Sans", "Arial"}));
}

// The first lookup asks the platform and fails; the second gets the same error from the remembered
// outcome, so font_id_calls stays at one.
TEST(TextSystem, RemembersAFailureAndAnswersItAgainWithoutThePlatform) {
    Fixture f;
    auto first = f.text_system->font_id(font("Unknown"));
    auto second = f.text_system->font_id(font("Unknown"));
    ASSERT_FALSE(first);
    ASSERT_FALSE(second);
    EXPECT_EQ(first.error().message(), "font family not found: Unknown");
    EXPECT_EQ(second.error().message(), first.error().message());
    EXPECT_EQ(f.platform->font_id_calls(), 1);

    // Registering the family later does not clear the remembered failure.
    std::string name = "Unknown";
    ASSERT_TRUE(f.text_system->add_fonts({FontData::owned({name.begin(), name.end()})}));
    EXPECT_FALSE(f.text_system->font_id(font("Unknown")));
    EXPECT_EQ(f.platform->font_id_calls(), 1);
    // A font that failed is never given back for an id.
    EXPECT_EQ(f.text_system->get_font_for_id(FontId{0}), std::nullopt);
}

// Weight is part of the key, so regular and bold each cost one platform call; repeating the
// regular request is answered from the cache, leaving the count at two.
TEST(TextSystem, AsksThePlatformOncePerFontAndFindsFontsById) {
    Fixture f;
    auto sans = f.text_system->font_id(font(".IvkSans"));
    auto bold = f.text_system->font_id(font(".IvkSans", 700.0f));
    ASSERT_TRUE(sans && bold);
    EXPECT_NE(*sans, *bold);
    EXPECT_EQ(f.text_system->font_id(font(".IvkSans")), sans);
    EXPECT_EQ(f.platform->font_id_calls(), 2);
    EXPECT_EQ(f.text_system->get_font_for_id(*bold), font(".IvkSans", 700.0f));
    EXPECT_EQ(f.text_system->get_font_for_id(FontId{99}), std::nullopt);
}

// A NaN weight never compares equal to itself, so such a font cannot be found again: each of the
// three lookups reaches the platform, and the normal font still maps back to itself afterwards.
TEST(TextSystem, NeverCachesAFontWithANanWeight) {
    Fixture f;
    Font odd = font(".IvkSans", std::numeric_limits<float>::quiet_NaN());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(f.text_system->font_id(odd));
    EXPECT_EQ(f.platform->font_id_calls(), 3);
    EXPECT_EQ(f.text_system->get_font_for_id(*f.text_system->font_id(font(".IvkSans"))), font(".IvkSans"));
}

// The platform reports B twice; the answer is sorted and B appears once.
TEST(TextSystem, SortsFontNamesWithoutDuplicates) {
    Fixture f({"B", "A", "B"});
    EXPECT_EQ(f.text_system->all_font_names(), (std::vector<std::string>{"A", "B"}));
}

// The platform's error message comes back unchanged.
TEST(TextSystem, PassesAddFontsErrorsOnUnchanged) {
    Fixture f;
    auto result = f.text_system->add_fonts({FontData::owned({})});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "invalid font data");
}

// Each coordinate is multiplied by size over units_per_em: at 20 px that is 0.02, so -100 becomes
// -2 and 1200 becomes 24; at 10 px the factor is 0.01; at 0 every coordinate is zero.
TEST(TextSystem, ScalesTheBoundingBoxFromFontUnitsAndAsksMetricsOnce) {
    Fixture f;
    FontMetrics metrics;
    metrics.units_per_em = 1000;
    metrics.bounding_box = {{-100.0f, -200.0f}, {1100.0f, 1200.0f}};
    f.platform->script_metrics(metrics);
    FontId id = f.text_system->resolve_font(font(".IvkSans"));

    struct Case {
        float size;
        Bounds<Pixels> expected;
    };
    for (const Case& c : {Case{20.0f, {{px(-2.0f), px(-4.0f)}, {px(22.0f), px(24.0f)}}},
                          Case{10.0f, {{px(-1.0f), px(-2.0f)}, {px(11.0f), px(12.0f)}}},
                          Case{0.0f, {{px(-0.0f), px(-0.0f)}, {px(0.0f), px(0.0f)}}}})
        EXPECT_EQ(f.text_system->bounding_box(id, px(c.size)), c.expected) << c.size;
    // Three sizes but one metrics call: metrics are cached per font, and the scaling is redone per
    // request.
    EXPECT_EQ(f.platform->font_metrics_calls(), 1);
}

// Only size and scale vary between the requests these tests make; glyph, position and the
// remaining fields stay fixed.
RenderGlyphParams glyph_params(FontId id, float size, float scale = 2.0f) {
    return RenderGlyphParams{id, static_cast<GlyphId>('A'), px(size), {0, 0}, scale, false, false, 0};
}

TEST(TextSystem, CachesRasterBoundsOnSuccessOnly) {
    Fixture f;
    FontId id = f.text_system->resolve_font(font(".IvkSans"));
    // s = 16 x 2 = 32: origin (0, -ceil(25.6)), size (16, 32).
    Bounds<DevicePixels> expected{{device_px(0), device_px(-26)}, {device_px(16), device_px(32)}};

    // The scripted failure comes back with its message and is not cached: after clearing it the
    // next request reaches the platform (call two), and the third is served from the cache.
    f.platform->fail_raster_bounds("no glyph");
    auto failed = f.text_system->raster_bounds(glyph_params(id, 16.0f));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "no glyph");
    f.platform->fail_raster_bounds(std::nullopt);

    EXPECT_EQ(f.text_system->raster_bounds(glyph_params(id, 16.0f)), expected);
    EXPECT_EQ(f.text_system->raster_bounds(glyph_params(id, 16.0f)), expected);
    EXPECT_EQ(f.platform->raster_bounds_calls(), 2);
}

// 0 and -0 compare equal and hash alike, so the second request is a hit; NaN in size or in scale
// keeps the key from ever matching, so all six NaN requests reach the platform: 1 + 6 = 7.
TEST(TextSystem, RasterBoundsKeysHashZeroSizesAlikeAndNeverKeepNan) {
    Fixture f;
    FontId id = f.text_system->resolve_font(font(".IvkSans"));
    ASSERT_TRUE(f.text_system->raster_bounds(glyph_params(id, 0.0f)));
    ASSERT_TRUE(f.text_system->raster_bounds(glyph_params(id, -0.0f)));
    EXPECT_EQ(f.platform->raster_bounds_calls(), 1);

    float nan = std::numeric_limits<float>::quiet_NaN();
    for (int i = 0; i < 3; ++i) {
        (void)f.text_system->raster_bounds(glyph_params(id, nan));
        (void)f.text_system->raster_bounds(glyph_params(id, 12.0f, nan));
    }
    EXPECT_EQ(f.platform->raster_bounds_calls(), 7);
}

// The width is per character, not per UTF-8 byte: a two-byte and a four-byte character both
// measure half the font size, 7 at 14 px and 10 at 20 px.
TEST(TextSystem, MeasuresOneCharacter) {
    Fixture f;
    FontId id = f.text_system->resolve_font(font(".IvkSans"));
    EXPECT_EQ(f.text_system->layout_width(id, U'é', px(14.0f)), px(7.0f));
    EXPECT_EQ(f.text_system->layout_width(id, U'\U0001F600', px(20.0f)), px(10.0f));
}

// Wrappers are told apart by a width each borrower writes into its cache.
void mark(LineWrapperHandle& handle, float tag) { handle->cached_other_char_widths[U'★'] = px(tag); }
// A wrapper that no borrower has marked reads 0, which is how a newly made wrapper shows.
float tag_of(const LineWrapperHandle& handle) {
    auto found = handle->cached_other_char_widths.find(U'★');
    return found == handle->cached_other_char_widths.end() ? 0.0f : found->second.value;
}

// The pool lends the most recently returned wrapper first: second was dropped before first, so
// first is on top; again gets tag 1, other tag 2, and fresh, with the pool empty, a new wrapper.
TEST(TextSystem, PoolsWrappersPerFontAndSizeAndLendsTheLastReturned) {
    Fixture f;
    {
        auto first = f.text_system->line_wrapper(font(".IvkSans"), px(14.0f));
        auto second = f.text_system->line_wrapper(font(".IvkSans"), px(14.0f));
        // Two handles that are alive at once never share a wrapper.
        EXPECT_NE(&*first, &*second);
        mark(first, 1.0f);
        mark(second, 2.0f);
        EXPECT_EQ(first->text_system, f.text_system);
        EXPECT_EQ(first->font_id, f.text_system->resolve_font(font(".IvkSans")));
        EXPECT_EQ(first->font_size, px(14.0f));
    }  // second dropped first, then first
    auto again = f.text_system->line_wrapper(font(".IvkSans"), px(14.0f));
    auto other = f.text_system->line_wrapper(font(".IvkSans"), px(14.0f));
    auto fresh = f.text_system->line_wrapper(font(".IvkSans"), px(14.0f));
    EXPECT_EQ(tag_of(again), 1.0f);
    EXPECT_EQ(tag_of(other), 2.0f);
    EXPECT_EQ(tag_of(fresh), 0.0f);

    // Another size is another key; -0 and +0 are one.
    auto larger = f.text_system->line_wrapper(font(".IvkSans"), px(16.0f));
    EXPECT_EQ(tag_of(larger), 0.0f);
    {
        // Marked at +0 and returned, then asked for at -0: getting tag 3 back shows the two sizes
        // share one pool key.
        auto zero = f.text_system->line_wrapper(font(".IvkSans"), px(0.0f));
        mark(zero, 3.0f);
    }
    EXPECT_EQ(tag_of(f.text_system->line_wrapper(font(".IvkSans"), px(-0.0f))), 3.0f);
}

TEST(TextSystem, MovedHandlesReturnTheirWrapperOnce) {
    Fixture f;
    {
        auto handle = f.text_system->line_wrapper(font(".IvkSans"), px(14.0f));
        mark(handle, 5.0f);
        LineWrapperHandle moved = std::move(handle);
        auto assigned = f.text_system->line_wrapper(font(".IvkSans"), px(14.0f));
        assigned = std::move(moved);  // gives the unmarked wrapper back
    }
    // The move assignment returned the unmarked wrapper first and the marked one was returned last
    // at scope end, so a takes tag 5, b the unmarked one and c a new one; distinct b and c show no
    // wrapper was returned twice.
    auto a = f.text_system->line_wrapper(font(".IvkSans"), px(14.0f));
    auto b = f.text_system->line_wrapper(font(".IvkSans"), px(14.0f));
    auto c = f.text_system->line_wrapper(font(".IvkSans"), px(14.0f));
    EXPECT_EQ(tag_of(a), 5.0f);
    EXPECT_EQ(tag_of(b), 0.0f);
    EXPECT_EQ(tag_of(c), 0.0f);
    EXPECT_NE(&*b, &*c);
}

// Wrappers point back to their text system, and a returned wrapper sits in that system's pool; the
// weak pointer expiring after reset shows the pooled wrapper does not keep its owner alive.
TEST(TextSystem, IsFreedWithItsLastHolderWhileWrappersSitInThePool) {
    auto platform = std::make_shared<ScriptedTextSystem>();
    auto text_system = TextSystem::create(platform);
    std::weak_ptr<TextSystem> weak = text_system;
    { auto handle = text_system->line_wrapper(font(".IvkSans"), px(14.0f)); }
    text_system.reset();
    EXPECT_TRUE(weak.expired());
}

// A NaN size never matches its own key, so the marked wrapper cannot be found and the second
// request gets a new one.
TEST(TextSystem, NeverPoolsAWrapperOfNanSize) {
    Fixture f;
    float nan = std::numeric_limits<float>::quiet_NaN();
    {
        auto handle = f.text_system->line_wrapper(font(".IvkSans"), px(nan));
        mark(handle, 7.0f);
    }
    EXPECT_EQ(tag_of(f.text_system->line_wrapper(font(".IvkSans"), px(nan))), 0.0f);
}

// An empty pool yields an empty list; b, returned last, comes back first, recognised by its
// storage pointer, so the capacity of returned lists is kept.
TEST(TextSystem, RecyclesFontRunListsLastReturnedFirst) {
    Fixture f;
    EXPECT_TRUE(f.text_system->take_font_runs().empty());
    std::vector<FontRun> a;
    a.reserve(8);
    std::vector<FontRun> b;
    b.reserve(16);
    const FontRun* b_storage = b.data();
    f.text_system->return_font_runs(std::move(a));
    f.text_system->return_font_runs(std::move(b));
    EXPECT_EQ(f.text_system->take_font_runs().data(), b_storage);
}

// The lists sample the edges of the character ranges, so moving any range boundary should fail
// here; each failure prints the code point in hex.
TEST(LineWrapper, TellsWordCharacters) {
    std::u32string words =
        U"09AZaz\u00C0\u00D7\u00F7\u00FF\u0100\u017F\u0180\u024F\u0300\u036F\u0400\u04FF\u0980\u09FF\u1E00\u1EFF"
        U"!\"#$%')),-.:;=@]^_}~\u00A0\u00BB\u2011\u2018\u2019\u201D\u2026\u202F\u22EF";
    std::u32string others =
        U" ([{<>?&*+/\\`|\u00AB\u00BF\u0250\u02FF\u0370\u03FF\u0500\u097F\u0A00\u1DFF\u1F00"
        U"\u2010\u2012\u201C\u2060\u3042\u4E00\t\n";
    for (char32_t c : words)
        EXPECT_TRUE(LineWrapper::is_word_char(c)) << std::hex << static_cast<std::uint32_t>(c);
    for (char32_t c : others)
        EXPECT_FALSE(LineWrapper::is_word_char(c)) << std::hex << static_cast<std::uint32_t>(c);
}

}  // namespace
}  // namespace lumo
