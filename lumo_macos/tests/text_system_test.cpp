// MacTextSystem over the stand-in's Core Text (fontconfig, FreeType and HarfBuzz with the
// installed Noto fonts): font resolution and its caches, line layout, raster bounds, glyph
// bitmaps and dilation.
#include "lumo_macos/text_system.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <hb.h>
#include <macos_services/testing/fonts.hpp>
#include <macos_services/testing/preferences.hpp>

#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "lumo/text/text_system.hpp"
#include "lumo/text/window_text_system.hpp"
#include "lumo_test/log_capture.hpp"

namespace {

using lumo::Font;
using lumo::FontId;
using lumo::FontRun;
using lumo::Pixels;
using lumo_macos::MacTextSystem;
using ::testing::ElementsAre;

// Several tests read this file directly: one shapes it with HarfBuzz for comparison, one installs
// it under another family name, and one adds it as embedded bytes.
constexpr const char* NOTO_SERIF = "/usr/share/fonts/truetype/noto/NotoSerif-Regular.ttf";

// Builds a request with only family, weight and style set; every other field keeps Font's
// defaults.
Font font_of(std::string_view family, float weight = 400.0f, lumo::FontStyle style = lumo::FontStyle::Normal) {
    Font font;
    font.family = lumo::SharedText(family);
    font.weight = weight;
    font.style = style;
    return font;
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MacTextSystemTest : public ::testing::Test {
protected:
    // Clears the face overrides a test set, so each test starts from the installed faces as they
    // are.
    void TearDown() override { macos_services::testing::clear_face_overrides(); }

    // Returns the id of a font that must resolve. On failure it records a failed expectation with
    // the error's full text and returns a default FontId, so the test can carry on.
    FontId id_of(const Font& font) {
        auto id = system.font_id(font);
        EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().full_text());
        return id.value_or(FontId{});
    }

    // Each test gets a fresh system, so the id values checked below count from zero within that
    // test.
    MacTextSystem system;
};

// ---- Resolving fonts ----

TEST(FontAliases, TableAndPassThrough) {
    struct Case {
        std::string_view requested, looked_up;
    } cases[] = {
        {".IvkSans", "IBM Plex Sans"},
        {".IvkMono", "Lilex"},
        {"Ivk Plex Sans", "IBM Plex Sans"},
        {"Ivk Plex Mono", "Lilex"},
        {".SystemUIFont", ".AppleSystemUIFont"},
        {".ivksans", ".ivksans"},
        {"Noto Serif", "Noto Serif"},
    };
    // The lookup is case-sensitive: ".ivksans" does not match the ".IvkSans" alias, so it passes
    // through unchanged, as do names outside the table.
    for (const Case& c : cases)
        EXPECT_EQ(lumo_macos::aliased_family(c.requested), c.looked_up) << c.requested;
}

TEST_F(MacTextSystemTest, AliasesReachTheSameFacesUnderSeparateIds) {
    // A function-local static runs the install only once per process, even if the test repeats.
    // After it, the serif file is found under the sans family name.
    static bool installed = (macos_services::testing::install_face_as(NOTO_SERIF, 0, "IBM Plex Sans"), true);
    (void)installed;
    FontId plex = id_of(font_of("IBM Plex Sans"));
    FontId ivk = id_of(font_of(".IvkSans"));
    FontId ivk_plex = id_of(font_of("Ivk Plex Sans"));
    // Each requested name is its own cache key, so the three names get three ids even though they
    // resolve to one face.
    EXPECT_NE(plex, ivk);
    EXPECT_NE(ivk, ivk_plex);
    EXPECT_NE(plex, ivk_plex);
    // The same face behind all three: equal metrics and glyphs.
    auto metrics = system.font_metrics(plex);
    for (FontId id : {ivk, ivk_plex}) {
        EXPECT_EQ(system.font_metrics(id).units_per_em, metrics.units_per_em);
        EXPECT_EQ(system.font_metrics(id).ascent, metrics.ascent);
        EXPECT_EQ(system.glyph_for_char(id, U'm'), system.glyph_for_char(plex, U'm'));
    }
}

TEST_F(MacTextSystemTest, RepeatedRequestsHitTheCachesAndWeightsShareTheFamily) {
    // A second identical request must return the cached id.
    FontId regular = id_of(font_of("Noto Serif"));
    EXPECT_EQ(id_of(font_of("Noto Serif")), regular);
    // Ids count up from zero in load order. Ids below four show that bold and italic are faces
    // that were already loaded by the regular request.
    FontId bold = id_of(font_of("Noto Serif", 700.0f));
    FontId italic = id_of(font_of("Noto Serif", 400.0f, lumo::FontStyle::Italic));
    EXPECT_NE(regular, bold);
    EXPECT_NE(regular, italic);
    // The family's four faces were loaded once, by the first request.
    EXPECT_LT(bold.value, 4u);
    EXPECT_LT(italic.value, 4u);
    EXPECT_GT(system.font_metrics(bold).bounding_box.size.width, 0.0f);

    Font with_features = font_of("Noto Serif");
    // Features are part of the key. Turning off ligatures makes a new key, and its faces get ids
    // from four upward.
    with_features.features = lumo::FontFeatures({{"liga", 0}});
    FontId other_key = id_of(with_features);
    EXPECT_GE(other_key.value, 4u) << "another key loads its own copies";
}

TEST_F(MacTextSystemTest, UnknownFamilyIsASelectionError) {
    // A family with no installed or added face fails with the NOT_FOUND tag, not with a fallback
    // family.
    auto id = system.font_id(font_of("No Such Family Anywhere"));
    ASSERT_FALSE(id.has_value());
    EXPECT_TRUE(id.error().is(lumo_macos::font_loader::NOT_FOUND));
}

TEST_F(MacTextSystemTest, FacesWithoutMAreSkippedWithAWarning) {
    lumo_test::LogCapture logs;
    // A face must map 'm' to be kept. The emoji family maps none, so it yields no id and exactly
    // one warning.
    auto id = system.font_id(font_of("Apple Color Emoji"));
    EXPECT_FALSE(id.has_value());
    EXPECT_THAT(logs.messages(lumo_macos::TEXT_SYSTEM_LOG),
                ElementsAre("font 'Apple Color Emoji' has no 'm' character and was not loaded"));
}

TEST_F(MacTextSystemTest, TheIconFaceIsKeptWithoutM) {
    // Giving the emoji face the icon face's full name exempts it from the 'm' check, and nothing
    // is logged.
    macos_services::testing::set_face_override("AppleColorEmoji", {.full_name = "Segoe Fluent Icons"});
    lumo_test::LogCapture logs;
    auto id = system.font_id(font_of("Apple Color Emoji"));
    EXPECT_TRUE(id.has_value());
    EXPECT_TRUE(logs.messages(lumo_macos::TEXT_SYSTEM_LOG).empty());
}

TEST_F(MacTextSystemTest, FacesWithUnreadableOrMissingTraitsAreSkipped) {
    struct Case {
        macos_services::testing::FaceOverride face_override;
    } cases[] = {
        {{.missing_traits = {"NSCTFontWeightTrait"}}},
        {{.non_number_traits = {"NSCTFontSlantTrait"}}},
    };
    // Each case uses a new system, so the bold face's load is tried afresh rather than served from
    // the fixture's caches.
    for (const Case& c : cases) {
        MacTextSystem fresh;
        macos_services::testing::set_face_override("NotoSerif-Bold", c.face_override);
        lumo_test::LogCapture logs;
        auto bold = fresh.font_id(font_of("Noto Serif", 700.0f));
        // A face whose weight trait is missing, or whose slant trait is not a number, is dropped
        // with one log line. Weight 700 then resolves to the id of the regular request.
        ASSERT_TRUE(bold.has_value());
        // The bold face is gone: the heaviest normal face left is the regular one.
        EXPECT_EQ(*bold, *fresh.font_id(font_of("Noto Serif", 400.0f)));
        EXPECT_THAT(
            logs.messages(lumo_macos::TEXT_SYSTEM_LOG),
            ElementsAre("Failed to read traits for font \"Noto Serif Bold\" (PostScript name \"NotoSerif-Bold\")"));
    }
}

TEST_F(MacTextSystemTest, FontNamesListInstalledAndAddedFamiliesSkippingNonStrings) {
    auto names = system.all_font_names();
    // Counts the exact matches of a family in the name list.
    auto count = [&](const std::vector<std::string>& list, std::string_view name) {
        return std::count(list.begin(), list.end(), name);
    };
    // The list has one entry per face, and this family has four faces installed.
    EXPECT_EQ(count(names, "Noto Serif"), 4);
    EXPECT_GE(count(names, "Apple Color Emoji"), 1);

    // A face whose family name is not a string is left out of the list; the listing itself still
    // succeeds.
    macos_services::testing::set_face_override("NotoSerif-Italic", {.family_name_not_string = true});
    EXPECT_EQ(count(system.all_font_names(), "Noto Serif"), 3);
}

TEST_F(MacTextSystemTest, AddedFontsAreFoundBeforeInstalledOnes) {
    // Static storage keeps the borrowed bytes alive for as long as any system might read them,
    // including after this test ends.
    static const std::vector<std::uint8_t> bytes = read_file(NOTO_SERIF);
    ASSERT_TRUE(system.add_fonts({lumo::FontData::borrowed(bytes)}).has_value());
    // Added faces are searched before installed ones. The family then has only the single added
    // face, so both the bold and the regular request resolve to it.
    FontId added = id_of(font_of("Noto Serif", 700.0f));
    // Only the one added face is a candidate, even for bold.
    EXPECT_EQ(added, id_of(font_of("Noto Serif", 400.0f)));
    // It is the first face this system loaded, hence id zero.
    EXPECT_EQ(added.value, 0u);

    // The owned form is tried on a separate system, so its result does not depend on the borrowed
    // face added above.
    MacTextSystem owned;
    ASSERT_TRUE(owned.add_fonts({lumo::FontData::owned(bytes)}).has_value());
    EXPECT_TRUE(owned.font_id(font_of("Noto Serif")).has_value());

    // Sixty-four bytes of the value 7 are no font format, so adding them fails with a message.
    std::vector<std::uint8_t> junk(64, 7);
    auto failed = system.add_fonts({lumo::FontData::borrowed(junk)});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "Could not load an embedded font.");
}

TEST_F(MacTextSystemTest, GlyphQueriesInFontUnitsAndTheirErrors) {
    FontId serif = id_of(font_of("Noto Serif"));
    // glyph_for_char gives an empty optional when the face lacks the character; this face has no
    // U+1F600.
    auto m = system.glyph_for_char(serif, U'm');
    ASSERT_TRUE(m);
    EXPECT_FALSE(system.glyph_for_char(serif, U'\U0001F600'));
    // Advances and bounds are in font units, not pixels, which is why 'm' is checked to be between
    // 0.6 and 1 em wide.
    auto advance = system.advance(serif, *m);
    ASSERT_TRUE(advance.has_value());
    auto upem = static_cast<float>(system.font_metrics(serif).units_per_em);
    EXPECT_GT(advance->width, upem * 0.6f);
    EXPECT_LT(advance->width, upem);
    auto bounds = system.typographic_bounds(serif, *m);
    ASSERT_TRUE(bounds.has_value());
    EXPECT_EQ(bounds->origin.y, 0.0f) << "'m' sits on the baseline";
    EXPECT_GT(bounds->size.height, 0.0f);
    for (auto result :
         {system.advance(serif, 999999).has_value(), system.typographic_bounds(serif, 999999).has_value()})
        EXPECT_FALSE(result);
    // Glyph 999999 lies past the face's glyphs, so both queries above fail, and the error carries
    // the NO_SUCH_GLYPH tag.
    EXPECT_TRUE(system.advance(serif, 999999).error().is(lumo_macos::font_loader::NO_SUCH_GLYPH));
}

TEST_F(MacTextSystemTest, AnIdOutOfRangeIsFatal) {
    // An id this system never handed out aborts the process with a message instead of returning an
    // error.
    EXPECT_DEATH(system.font_metrics(FontId{99}), "font id 99 is out of range");
}

// ---- Laying out lines ----

TEST_F(MacTextSystemTest, ANotoSerifLineMatchesHarfBuzz) {
    FontId serif = id_of(font_of("Noto Serif"));
    std::string text = "Hello, Tessal! 0123";
    // One run covers the whole text in the serif face at 16 px.
    auto layout = system.layout_line(text, Pixels(16), std::vector<FontRun>{{text.size(), serif}});

    hb_blob_t* blob = hb_blob_create_from_file(NOTO_SERIF);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_font_t* font = hb_font_create(face);
    unsigned upem = hb_face_get_upem(face);
    // Setting the scale to units per em makes HarfBuzz report positions in font units; the loop
    // then scales them to 16 px itself.
    hb_font_set_scale(font, static_cast<int>(upem), static_cast<int>(upem));
    hb_buffer_t* buffer = hb_buffer_create();
    // The whole text is added as one item, so HarfBuzz clusters are UTF-8 byte offsets, the same
    // unit as glyph.index.
    hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, nullptr, 0);
    unsigned count = 0;
    hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);

    ASSERT_EQ(layout.runs.size(), 1u);
    EXPECT_EQ(layout.runs[0].font_id, serif);
    ASSERT_EQ(layout.runs[0].glyphs.size(), count);
    // The pen is summed in double and each position cast to float. The comparisons are exact, so
    // the layout must accumulate positions in the same way.
    double pen = 0.0, scale = 16.0 / upem;
    for (unsigned i = 0; i < count; ++i) {
        const auto& glyph = layout.runs[0].glyphs[i];
        EXPECT_EQ(glyph.id, infos[i].codepoint);
        EXPECT_EQ(glyph.position.x.value, static_cast<float>(pen + positions[i].x_offset * scale)) << i;
        EXPECT_EQ(glyph.index, infos[i].cluster);
        EXPECT_FALSE(glyph.is_emoji);
        pen += positions[i].x_advance * scale;
    }
    // The line's width is the pen position after the last advance.
    EXPECT_EQ(layout.width.value, static_cast<float>(pen));
    auto metrics = system.font_metrics(serif);
    // Ascent and descent are font units times 16/upem; the descent's sign is flipped.
    EXPECT_EQ(layout.ascent.value, metrics.ascent * (16.0f / static_cast<float>(metrics.units_per_em)));
    EXPECT_EQ(layout.descent.value, -metrics.descent * (16.0f / static_cast<float>(metrics.units_per_em)));
    EXPECT_EQ(layout.len, text.size());
    EXPECT_EQ(layout.font_size.value, 16.0f);

    hb_buffer_destroy(buffer);
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
}

TEST_F(MacTextSystemTest, NoRunsGiveAnEmptyLine) {
    // With no runs there is nothing to shape: no glyphs and zero metrics, yet len still reports
    // the text's 3 bytes.
    auto layout = system.layout_line("abc", Pixels(14), {});
    EXPECT_TRUE(layout.runs.empty());
    EXPECT_EQ(layout.width.value, 0.0f);
    EXPECT_EQ(layout.ascent.value, 0.0f);
    EXPECT_EQ(layout.descent.value, 0.0f);
    EXPECT_EQ(layout.len, 3u);
}

TEST_F(MacTextSystemTest, NeighbouringRunsOfOneFontMergeAndAFallbackSplitsThem) {
    FontId serif = id_of(font_of("Noto Serif"));
    // Two adjacent runs in one font come out as a single run of four glyphs.
    auto same = system.layout_line("abcd", Pixels(16), std::vector<FontRun>{{2, serif}, {2, serif}});
    ASSERT_EQ(same.runs.size(), 1u);
    EXPECT_EQ(same.runs[0].glyphs.size(), 4u);

    std::string text =
        "a\xF0\x9F\x98\x80"
        "b";  // a, U+1F600, b
    // The serif face lacks U+1F600, so a fallback face takes that one character and splits the run
    // into three.
    auto mixed = system.layout_line(text, Pixels(16), std::vector<FontRun>{{text.size(), serif}});
    ASSERT_EQ(mixed.runs.size(), 3u);
    EXPECT_EQ(mixed.runs[0].font_id, serif);
    EXPECT_EQ(mixed.runs[2].font_id, serif);
    FontId emoji = mixed.runs[1].font_id;
    EXPECT_NE(emoji, serif);
    ASSERT_EQ(mixed.runs[1].glyphs.size(), 1u);
    EXPECT_TRUE(mixed.runs[1].glyphs[0].is_emoji);
    EXPECT_FALSE(mixed.runs[0].glyphs[0].is_emoji);
    // The UTF-8 offset right after the astral character.
    EXPECT_EQ(mixed.runs[1].glyphs[0].index, 1u);
    // The emoji starts at byte 1, and 'b' starts at byte 5, after the emoji's four bytes.
    EXPECT_EQ(mixed.runs[2].glyphs[0].index, 5u);
    // The fallback font keeps its id on the next line.
    auto again = system.layout_line(text, Pixels(16), std::vector<FontRun>{{text.size(), serif}});
    // Laying out the same line again must reuse the fallback font's id rather than load it under a
    // new one.
    EXPECT_EQ(again.runs[1].font_id, emoji);
}

TEST_F(MacTextSystemTest, RightToLeftTextRestartsTheIndexConverter) {
    FontId serif = id_of(font_of("Noto Serif"));
    // The Hebrew letters start at bytes 3, 5, 7 and 9.
    std::string text = "ab \u05E9\u05DC\u05D5\u05DD";  // "ab " then four Hebrew letters, 2 bytes each
    auto layout = system.layout_line(text, Pixels(16), std::vector<FontRun>{{text.size(), serif}});
    std::vector<std::size_t> indices;
    for (const auto& run : layout.runs)
        for (const auto& glyph : run.glyphs)
            indices.push_back(glyph.index);
    // The right-to-left run lists its glyphs from the last letter back, so after 0, 1, 2 the
    // converter is asked for 9, 7, 5, 3 in falling order.
    EXPECT_THAT(indices, ElementsAre(0u, 1u, 2u, 9u, 7u, 5u, 3u));
}

// The glyphs of the line that are not what their run's font maps their character to, as text
// (empty when each is): a fallback face chosen for another character draws nothing or another
// letter.
std::string glyphs_not_of_their_character(MacTextSystem& system, std::string_view text, const lumo::LineLayout& line) {
    // Collects a description of each glyph that does not match its character.
    std::string wrong;
    for (const auto& run : line.runs)
        for (const auto& glyph : run.glyphs) {
            std::size_t at = glyph.index;
            const std::optional<char32_t> c = base::utf8::next_code_point(text, at);
            // Bytes that do not decode to a code point are not checked.
            if (!c)
                continue;
            const std::optional<lumo::GlyphId> mapped = system.glyph_for_char(run.font_id, *c);
            // A glyph differs from the font's own mapping when its run's face does not have the
            // character; each mismatch is appended with its code point, glyph, font and that
            // font's mapping.
            if (mapped != glyph.id)
                wrong += fmt::format("U+{:04X} drawn as glyph {} of font {}, which maps it to {}; ",
                                     static_cast<std::uint32_t>(*c), glyph.id, run.font_id.value,
                                     mapped ? std::to_string(*mapped) : "none");
        }
    return wrong;
}

// A line is laid out from a string and (on the stand-in) run arrays and string buffers kept
// from the lines before it, and maybe into the layout of the line before: it comes out the same
// whatever was laid out before, longer or shorter, in other fonts and at other sizes, and each
// character in a face that has it, whatever faces other characters fell back to before.
TEST_F(MacTextSystemTest, ALineComesOutTheSameAfterAnyOther) {
    // Three fonts are loaded before any layout, so any fallback faces found later get ids after
    // these.
    FontId serif = id_of(font_of("Noto Serif"));
    FontId sans = id_of(font_of("DejaVu Sans"));
    FontId mono = id_of(font_of("DejaVu Sans Mono"));
    // The Hebrew string is 500 repeats of four 2-byte letters, a comma and a space, 5000 bytes in
    // all.
    std::string hebrew;  // long enough for the stand-in to keep its string's buffers
    for (int i = 0; i < 500; ++i)
        hebrew += "\u05E9\u05DC\u05D5\u05DD, ";
    struct Line {
        const char* name;
        std::string text;
        std::vector<FontRun> runs;
        float size;
    };
    // The sizes vary from 11 to 24 px, so a size carried over from the line before would change
    // the result and be caught.
    const Line lines[] = {
        {"long Hebrew, then Latin in another font", hebrew + "abc", {{hebrew.size(), serif}, {3, sans}}, 16.0f},
        {"two runs of one letter", "ab", {{1, mono}, {1, serif}}, 12.0f},
        {"runs that end before the text", "abcdef", {{2, sans}}, 16.0f},
        {"bytes that are not UTF-8", "x\xFFy", {{3, serif}}, 20.0f},
        {"no text", "", {}, 16.0f},
        {"Hebrew, an emoji and Latin", "\u05E9\u05DC \U0001F600 cd", {{5, mono}, {7, serif}}, 24.0f},
        // Neighbours in the code space, in faces of their own: Thai (in no DejaVu face) and Lao.
        {"Thai and Lao", "\u0E01\u0E81", {{6, serif}}, 13.5f},
        {"long Hebrew, smaller", hebrew, {{hebrew.size(), serif}}, 11.0f},
    };
    // Every line once first, so fallback fonts have their ids.
    std::vector<lumo::LineLayout> first;
    // font_size must echo the requested size.
    for (const Line& line : lines) {
        first.push_back(system.layout_line(line.text, Pixels(line.size), line.runs));
        EXPECT_EQ(first.back().font_size, Pixels(line.size)) << line.name;
    }
    // Every ordered pair of the eight lines, 64 in all: lay out the first, then line i, and
    // compare line i with its layout from the first pass.
    for (const Line& before : lines)
        for (std::size_t i = 0; i < std::size(lines); ++i) {
            const Pixels size(lines[i].size);
            // kept is reused below as the target of layout_line_into, so line i is also written
            // over the layout of a different line.
            lumo::LineLayout kept = system.layout_line(before.text, Pixels(before.size), before.runs);
            const lumo::LineLayout again = system.layout_line(lines[i].text, size, lines[i].runs);
            EXPECT_EQ(again, first[i]) << lines[i].name << ", after " << before.name;
            // Each glyph must be what its run's font maps its character to, so a fallback face
            // chosen for an earlier line cannot leak in.
            EXPECT_EQ(glyphs_not_of_their_character(system, lines[i].text, again), "")
                << lines[i].name << ", after " << before.name;
            system.layout_line_into(lines[i].text, size, lines[i].runs, kept);
            EXPECT_EQ(kept, first[i]) << lines[i].name << ", into the layout of " << before.name;
        }
}

TEST(Utf16ToUtf8, ForwardAstralAndRestart) {
    // In UTF-16 units the characters take 1, 2, 1, 1 and 1; in UTF-8 bytes they take 1, 4, 1, 2
    // and 1.
    std::string text =
        "a\xF0\x9F\x98\x80"
        "b\xC3\xA9"
        "c";  // a, U+1F600 (2 units), b, é, c
    lumo_macos::Utf16ToUtf8 converter(text);
    EXPECT_EQ(converter.utf8_offset(0), 0u);
    EXPECT_EQ(converter.utf8_offset(1), 1u);
    // Unit 3 follows 'a' and the surrogate pair, so it is byte 1 + 4 = 5. Unit 5 follows 'é',
    // which starts at byte 6, so it is byte 6 + 2 = 8.
    EXPECT_EQ(converter.utf8_offset(3), 5u);
    EXPECT_EQ(converter.utf8_offset(4), 6u);
    EXPECT_EQ(converter.utf8_offset(5), 8u);
    // A target behind the previous one must still give the right answer.
    EXPECT_EQ(converter.utf8_offset(1), 1u) << "a target behind";
    // A target past the end clamps to the text's byte length, 9.
    EXPECT_EQ(converter.utf8_offset(99), text.size());
}

// Whatever order the offsets come in, each answer is the one a fresh walk from the start gives:
// valid text (stepped back over) and invalid text (restarted), with a target inside a
// surrogate pair.
TEST(Utf16ToUtf8, AnyOrderAgreesWithAFreshWalk) {
    // The first text is valid, so the converter can step back over it; the second is not, so it
    // must restart.
    const std::string texts[] = {
        "a\xF0\x9F\x98\x80"
        "b\xC3\xA9"
        "c\xE2\x82\xAC\xF0\x9F\x98\x81z",
        "\xC2\xC2\x80"
        "a\xE0\x41\x80\xFF"
        "b",
    };
    // The targets jump both ways, repeat, and include 99, past the end of either text.
    const std::size_t targets[] = {5, 2, 9, 0, 3, 12, 1, 7, 6, 99, 4, 8, 2, 11, 0, 10};
    for (const std::string& text : texts) {
        lumo_macos::Utf16ToUtf8 converter(text);
        // Each answer is checked against a new converter, which walks from the start exactly once.
        for (std::size_t target : targets)
            EXPECT_EQ(converter.utf8_offset(target), lumo_macos::Utf16ToUtf8(text).utf8_offset(target))
                << "target " << target << " in text of " << text.size() << " bytes";
    }
}

// A right-to-left run asks for its offsets from the line's end down: the walk must cost the
// line's length, not its square (a restart from the start for every glyph).
TEST(Utf16ToUtf8, FallingOffsetsWalkTheLineOnce) {
    std::string text;
    // There are 2000 letters of 2 bytes and one unit each, so unit n is byte 2n.
    constexpr std::size_t LETTERS = 2000;
    for (std::size_t i = 0; i < LETTERS; ++i)
        text += "\xD7\xA9";  // a Hebrew letter, 2 bytes and 1 UTF-16 unit
    lumo_macos::Utf16ToUtf8 converter(text);
    // The offsets are asked for from 1999 down to 0, the order a right-to-left run uses.
    for (std::size_t offset = LETTERS; offset-- > 0;)
        ASSERT_EQ(converter.utf8_offset(offset), 2 * offset);
    // steps() counts the converter's moves and must stay within 4000. A restart from the start for
    // each target would take about two million steps here.
    EXPECT_LE(converter.steps(), 2 * LETTERS);
}

TEST_F(MacTextSystemTest, RunsThatCutACharacterAreFatal) {
    FontId serif = id_of(font_of("Noto Serif"));
    // 'é' is two bytes, so a run of 1 ends inside it and a run of 3 ends past the text.
    std::string text = "\xC3\xA9";
    EXPECT_DEATH(system.layout_line(text, Pixels(16), std::vector<FontRun>{{1, serif}}), "cuts a UTF-8 character");
    EXPECT_DEATH(system.layout_line(text, Pixels(16), std::vector<FontRun>{{3, serif}}), "runs past the end");
}

// A path in a message may carry bytes that are not UTF-8: each ill-formed sequence is shaped
// as one U+FFFD, and glyph indices stay offsets in the caller's bytes.
TEST_F(MacTextSystemTest, TextThatIsNotUtf8IsShapedWithAReplacementPerBadSequence) {
    FontId serif = id_of(font_of("Noto Serif"));
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::size_t> run_lengths;
        std::string as_shaped;  // what its glyphs must be
        std::vector<std::size_t> indices;
    };
    // In the first case, bytes 3 and 4 are one cut sequence and give a single replacement, so 'c'
    // is at 5 and 'é' at 6. The second case puts the stray byte in a run of its own. In the third,
    // each of the three bytes gets its own replacement, at 0, 1 and 2, and 'z' is at 3.
    const Case cases[] = {
        {"stray bytes and a cut sequence",
         "a\xFF"
         "b\xE2\x82"
         "c\xC3\xA9",
         {8},
         "a\uFFFDb\uFFFDc\u00E9",
         {0, 1, 2, 3, 5, 6}},
        {"a stray continuation byte at run boundaries",
         "a\x80"
         "b",
         {1, 1, 1},
         "a\uFFFDb",
         {0, 1, 2}},
        {"a surrogate's encoding",
         "\xED\xA0\x80"
         "z",
         {4},
         "\uFFFD\uFFFD\uFFFDz",
         {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FontRun> runs;
        for (std::size_t length : c.run_lengths)
            runs.push_back({length, serif});
        auto layout = system.layout_line(c.text, Pixels(16), runs);
        // The expected layout shapes the replacement characters directly. Glyph ids and width must
        // match it, while indices stay offsets into the original bytes.
        auto expected = system.layout_line(c.as_shaped, Pixels(16), std::vector<FontRun>{{c.as_shaped.size(), serif}});
        std::vector<std::size_t> indices;
        std::vector<lumo::GlyphId> glyphs, expected_glyphs;
        for (const auto& run : layout.runs)
            for (const auto& glyph : run.glyphs) {
                indices.push_back(glyph.index);
                glyphs.push_back(glyph.id);
            }
        for (const auto& run : expected.runs)
            for (const auto& glyph : run.glyphs)
                expected_glyphs.push_back(glyph.id);
        EXPECT_EQ(indices, c.indices);
        EXPECT_EQ(glyphs, expected_glyphs);
        EXPECT_EQ(layout.width.value, expected.width.value);
        EXPECT_EQ(layout.len, c.text.size());
    }
    // A run that cuts a well-formed character is still the caller's fault.
    EXPECT_DEATH(system.layout_line("\xFF\xC3\xA9", Pixels(16), std::vector<FontRun>{{2, serif}}),
                 "cuts a UTF-8 character");
}

// ---- Glyph rasters ----

TEST_F(MacTextSystemTest, RasterBoundsAreWidenedAndBitmapsAreA8) {
    FontId serif = id_of(font_of("Noto Serif"));
    auto glyph = system.glyph_for_char(serif, U'H');
    ASSERT_TRUE(glyph);
    // Raster at 14 px with scale 2.0, no subpixel shift and dilation 0.
    lumo::RenderGlyphParams params{serif, *glyph, Pixels(14), {0, 0}, 2.0f, false, false, 0};
    auto bounds = system.glyph_raster_bounds(params);
    ASSERT_TRUE(bounds.has_value());
    auto typographic = system.typographic_bounds(serif, *glyph);
    ASSERT_TRUE(typographic.has_value());
    // Converts font units to device pixels: 14 px times the 2.0 scale, divided by units per em.
    double k = 14.0 * 2.0 / system.font_metrics(serif).units_per_em;
    // The left edge is floored and then moved one pixel further out.
    EXPECT_EQ(bounds->origin.x.value, static_cast<int>(std::floor(typographic->origin.x * k)) - 1);
    // The y axis flips from font units to raster rows. The top is the ceiling of -y·k, the bottom
    // the floor of -(y+h)·k, and one row is added on each side.
    EXPECT_EQ(bounds->size.height.value,
              static_cast<int>(std::ceil(-typographic->origin.y * k) -
                               std::floor(-(typographic->origin.y + typographic->size.height) * k)) +
                  2);

    auto raster = system.rasterize_glyph(params, *bounds);
    ASSERT_TRUE(raster.has_value());
    EXPECT_EQ(raster->size.width, bounds->size.width);
    EXPECT_EQ(raster->size.height, bounds->size.height);
    // One coverage byte per pixel, with rows exactly the bounds' width. The first row is the added
    // border, so it must be all zeros.
    ASSERT_EQ(raster->bytes.size(), static_cast<std::size_t>(bounds->size.width.value * bounds->size.height.value));
    // The widened border stays empty; the stems are fully covered.
    for (int x = 0; x < bounds->size.width.value; ++x)
        EXPECT_EQ(raster->bytes[static_cast<std::size_t>(x)], 0) << x;
    EXPECT_EQ(*std::max_element(raster->bytes.begin(), raster->bytes.end()), 255);

    // A subpixel shift of 2 in x widens the raster by one column over the same bounds; the height
    // does not change.
    params.subpixel_variant = {2, 0};
    auto shifted = system.rasterize_glyph(params, *bounds);
    ASSERT_TRUE(shifted.has_value());
    EXPECT_EQ(shifted->size.width.value, bounds->size.width.value + 1);
    EXPECT_EQ(shifted->size.height, bounds->size.height);
}

TEST_F(MacTextSystemTest, DilationThickensLightGlyphs) {
    FontId serif = id_of(font_of("Noto Serif"));
    // The same glyph is drawn first with dilation 0, then with 4.
    lumo::RenderGlyphParams params{serif, *system.glyph_for_char(serif, U'l'), Pixels(14), {0, 0}, 1.0f, false, false,
                                   0};
    auto bounds = *system.glyph_raster_bounds(params);
    // Coverage is summed in a long, so many bytes of 255 cannot overflow the total.
    auto sum = [](const lumo::GlyphRaster& r) { return std::accumulate(r.bytes.begin(), r.bytes.end(), 0L); };
    long plain = sum(*system.rasterize_glyph(params, bounds));
    params.dilation = 4;
    long dilated = sum(*system.rasterize_glyph(params, bounds));
    EXPECT_GT(dilated, plain);
}

// Font ids belong to their text system: two systems whose first font differs draw the same id
// and glyph each with its own font, and each at its own size, in any order on one thread.
TEST(MacTextSystems, DrawTheirOwnFontsAtTheirOwnSizesInTurn) {
    // Each system's first font gets the same id value, so one id means a different face in each
    // system.
    MacTextSystem serif_first, sans_first;
    FontId serif = *serif_first.font_id(font_of("Noto Serif"));
    FontId sans = *sans_first.font_id(font_of("Noto Sans"));
    ASSERT_EQ(serif.value, sans.value);
    auto draw = [](MacTextSystem& system, FontId id, float size) {
        lumo::RenderGlyphParams params{id, *system.glyph_for_char(id, U'a'), Pixels(size), {0, 0}, 2.0f, false, false,
                                       0};
        return system.rasterize_glyph(params, *system.glyph_raster_bounds(params))->bytes;
    };
    // The draws interleave systems and sizes. Repeats must return identical bytes, so no draw may
    // change what another one produces.
    const auto serif_14 = draw(serif_first, serif, 14);
    const auto sans_14 = draw(sans_first, sans, 14);
    const auto serif_20 = draw(serif_first, serif, 20);
    EXPECT_NE(serif_14, sans_14);
    EXPECT_NE(serif_14, serif_20);
    EXPECT_EQ(draw(sans_first, sans, 14), sans_14);
    EXPECT_EQ(draw(serif_first, serif, 14), serif_14);
    EXPECT_EQ(draw(serif_first, serif, 20), serif_20);
    EXPECT_EQ(draw(sans_first, sans, 14), sans_14);
}

// Each size of a font is a Core Text font of its own: a glyph drawn and a line laid out at 20 px
// after the same font at 14 px come out as from a system that never used 14 px.
TEST(MacTextSystems, EachSizeOfAFontDrawsAndShapesAtThatSize) {
    const std::string text = "Tessal";
    auto draw = [](MacTextSystem& system, float size) {
        FontId id = *system.font_id(font_of("Noto Serif"));
        lumo::RenderGlyphParams params{id, *system.glyph_for_char(id, U'a'), Pixels(size), {0, 0}, 1.0f, false, false,
                                       0};
        return system.rasterize_glyph(params, *system.glyph_raster_bounds(params))->bytes;
    };
    auto lay_out = [&](MacTextSystem& system, float size) {
        FontId id = *system.font_id(font_of("Noto Serif"));
        return system.layout_line(text, Pixels(size), std::vector<FontRun>{{text.size(), id}});
    };
    // only_20 uses only 20 px, while both draws and shapes at 14 px first. Its 20 px results must
    // match those of only_20.
    MacTextSystem only_20;
    const auto glyph_20 = draw(only_20, 20);
    const auto line_20 = lay_out(only_20, 20);

    MacTextSystem both;
    (void)draw(both, 14);
    EXPECT_EQ(draw(both, 20), glyph_20);
    (void)lay_out(both, 14);
    EXPECT_EQ(lay_out(both, 20), line_20);
}

TEST_F(MacTextSystemTest, EmptyBoundsAreAnError) {
    FontId serif = id_of(font_of("Noto Serif"));
    lumo::RenderGlyphParams params{serif, *system.glyph_for_char(serif, U' '), Pixels(14), {0, 0}, 1.0f, false, false,
                                   0};
    // Bounds of zero width or zero height each fail before any drawing.
    for (auto size : {lumo::Size<lumo::DevicePixels>{lumo::DevicePixels(0), lumo::DevicePixels(5)},
                      lumo::Size<lumo::DevicePixels>{lumo::DevicePixels(5), lumo::DevicePixels(0)}}) {
        auto raster = system.rasterize_glyph(params, {{}, size});
        ASSERT_FALSE(raster.has_value());
        EXPECT_EQ(raster.error().message(), "glyph bounds are empty");
    }
}

TEST_F(MacTextSystemTest, AColourEmojiRasterisesToStraightBgra) {
    FontId serif = id_of(font_of("Noto Serif"));
    std::string text = "\xF0\x9F\x98\x80";  // U+1F600, a yellow face
    auto layout = system.layout_line(text, Pixels(14), std::vector<FontRun>{{text.size(), serif}});
    ASSERT_EQ(layout.runs.size(), 1u);
    const auto& glyph = layout.runs[0].glyphs.at(0);
    ASSERT_TRUE(glyph.is_emoji);
    // The font is the run's own, the fallback face that drew the emoji, not the serif one. The
    // sixth field is true for this emoji glyph.
    lumo::RenderGlyphParams params{layout.runs[0].font_id, glyph.id, Pixels(14), {0, 0}, 2.0f, true, false, 0};
    auto bounds = system.glyph_raster_bounds(params);
    ASSERT_TRUE(bounds.has_value());
    // The emoji is more than 20 device pixels wide at 14 px and scale 2.
    EXPECT_GT(bounds->size.width.value, 20);
    auto raster = system.rasterize_glyph(params, *bounds);
    ASSERT_TRUE(raster.has_value());
    // Colour rasters take four bytes per pixel.
    ASSERT_EQ(raster->bytes.size(), static_cast<std::size_t>(raster->size.width.value * raster->size.height.value * 4));
    // The centre of the face is opaque yellow: red and green high, blue low, in B G R A order.
    std::size_t centre = (static_cast<std::size_t>(raster->size.height.value / 2) * raster->size.width.value +
                          raster->size.width.value / 2) *
                         4;
    // The centre index is row height/2 times width plus column width/2, times four bytes. Byte 3
    // of the pixel is alpha.
    EXPECT_EQ(raster->bytes[centre + 3], 255);
    EXPECT_GT(raster->bytes[centre + 2], 200);
    EXPECT_GT(raster->bytes[centre + 1], 120);
    EXPECT_LT(raster->bytes[centre + 0], 100);
}

TEST(PremultipliedToStraight, SwapsAndDividesWithSaturation) {
    // The input pixels are premultiplied RGBA.
    std::vector<std::uint8_t> pixels = {
        10,  20,  30,  0,    // alpha 0: swapped only
        64,  32,  16,  128,  // halves divided back
        200, 10,  0,   100,  // red above alpha saturates
        255, 255, 255, 255,  // opaque white stays
    };
    lumo_macos::premultiplied_rgba_to_straight_bgra(pixels);
    // Worked values: 64·255/128 = 127.5 gives 127, and 32 and 16 give 63 and 31, written in B, G,
    // R order as 31, 63, 127. Then 200·255/100 = 510 saturates to 255, and 10·255/100 = 25.5 gives
    // 25. Alpha 0 skips the division.
    EXPECT_THAT(pixels, ElementsAre(30, 20, 10, 0, 31, 63, 127, 128, 0, 25, 255, 100, 255, 255, 255, 255));
}

// ---- Dilation and rendering mode ----

TEST(Dilation, FromLuminanceAndSmoothing) {
    // The level rises with the colour's luminance, from 0 for black to 4 for white, and is 0 in
    // every case without smoothing.
    struct Case {
        lumo::Hsla color;
        bool smoothing;
        std::uint8_t level;
    } cases[] = {
        {lumo::hsla(0, 0, 1, 1), true, 4},     {lumo::hsla(0, 0, 0, 1), true, 0},
        {lumo::hsla(0, 0, 0.5f, 1), true, 2},  {lumo::hsla(0, 0, 1, 1), false, 0},
        {lumo::hsla(0, 0, 0.5f, 1), false, 0}, {lumo::hsla(1.0f / 3, 1, 0.5f, 1), true, 3},  // green: 0.7152
    };
    for (const Case& c : cases)
        EXPECT_EQ(lumo_macos::dilation_for_color(c.color, c.smoothing), c.level) << c.color.l << " " << c.smoothing;
}

TEST(Dilation, FontSmoothingPreference) {
    using macos_services::testing::set_app_preference;
    // The number values are 64-bit CFNumbers, released at the end.
    auto number = [](long long v) { return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v); };
    // With no preference set, smoothing is on.
    EXPECT_TRUE(lumo_macos::read_font_smoothing_preference());
    CFNumberRef zero = number(0), one = number(1);
    set_app_preference("AppleFontSmoothing", zero);
    EXPECT_FALSE(lumo_macos::read_font_smoothing_preference());
    set_app_preference("AppleFontSmoothing", one);
    EXPECT_TRUE(lumo_macos::read_font_smoothing_preference());
    CFStringRef text =
        CFStringCreateWithBytes(nullptr, reinterpret_cast<const std::uint8_t*>("0"), 1, kCFStringEncodingUTF8, false);
    // The string "0" is not a number, so it is ignored and smoothing stays on.
    set_app_preference("AppleFontSmoothing", text);
    EXPECT_TRUE(lumo_macos::read_font_smoothing_preference());
    set_app_preference("AppleFontSmoothing", nullptr);
    CFRelease(zero);
    CFRelease(one);
    CFRelease(text);
}

TEST_F(MacTextSystemTest, GrayscaleIsAlwaysRecommended) {
    // Even a default id gives grayscale, so the answer does not depend on the font.
    EXPECT_EQ(system.recommended_rendering_mode(FontId{}, Pixels(12)), lumo::TextRenderingMode::Grayscale);
}

// ---- Threads ----

TEST(MacTextSystemThreaded, RequestsLayoutsAndRastersFromManyThreads) {
    // A single system is shared by all four threads.
    MacTextSystem system;
    constexpr int THREADS = 4;
    std::vector<FontId> regular(THREADS), bold(THREADS);
    std::vector<std::size_t> glyph_counts(THREADS);
    std::vector<std::size_t> raster_sizes(THREADS);
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([&, t] {
                for (int round = 0; round < 5; ++round) {
                    regular[t] = *system.font_id(font_of("Noto Serif"));
                    bold[t] = *system.font_id(font_of("Noto Serif", 700.0f));
                    // The run covers 11 bytes, 7 for "Tessal " and 4 for the emoji, which shape to
                    // 7 + 1 = 8 glyphs.
                    auto layout = system.layout_line("Tessal \xF0\x9F\x98\x80", Pixels(14),
                                                     std::vector<FontRun>{{11, regular[t]}});
                    glyph_counts[t] = 0;
                    for (const auto& run : layout.runs)
                        glyph_counts[t] += run.glyphs.size();
                    lumo::RenderGlyphParams params{
                        bold[t], *system.glyph_for_char(bold[t], U'T'), Pixels(14), {1, 0}, 2.0f, false, false, 0};
                    raster_sizes[t] = system.rasterize_glyph(params, *system.glyph_raster_bounds(params))->bytes.size();
                }
            });
        for (auto& thread : threads)
            thread.join();
    }
    // All threads must see the same ids, the same glyph count and the same raster size.
    for (int t = 1; t < THREADS; ++t) {
        EXPECT_EQ(regular[t], regular[0]);
        EXPECT_EQ(bold[t], bold[0]);
        EXPECT_EQ(glyph_counts[t], glyph_counts[0]);
        EXPECT_EQ(raster_sizes[t], raster_sizes[0]);
    }
    EXPECT_EQ(glyph_counts[0], 8u);
}

// ---- The framework's text system on top ----

TEST(FrameworkTextSystem, ShapesThroughMacTextSystemWithItsLineLayoutCache) {
    // The framework text system is built on top of a MacTextSystem.
    auto text_system = lumo::TextSystem::create(std::make_shared<MacTextSystem>());
    auto id = text_system->font_id(font_of("Noto Serif"));
    ASSERT_TRUE(id.has_value());
    lumo::WindowTextSystem window(text_system);
    std::vector<FontRun> runs{{5, *id}};
    lumo::SharedText text("Hello");
    auto first = window.layout_line(text, Pixels(16), runs);
    auto second = window.layout_line(text, Pixels(16), runs);
    // Both calls return the same pointer, because the window's line layout cache served the first
    // layout.
    EXPECT_EQ(first.get(), second.get()) << "the second layout comes from the cache";
    EXPECT_EQ(first->runs.at(0).glyphs.size(), 5u);
    EXPECT_GT(first->width.value, 0.0f);
}

TEST(FrameworkTextSystem, WrapsStyledTextWithRealMetricsAndFallbacks) {
    auto text_system = lumo::TextSystem::create(std::make_shared<MacTextSystem>());
    lumo::WindowTextSystem window(text_system);
    // The newline splits the text into two lines; the first also holds an emoji that needs a
    // fallback face.
    lumo::SharedText text("Mise \xC3\xA0 jour en cours \xF0\x9F\x98\x80 patience\nTermin\xC3\xA9");
    lumo::TextRun serif;
    serif.len = text.size();
    serif.font = font_of("Noto Serif");
    serif.color = lumo::black();
    std::vector<lumo::TextRun> runs{serif};
    auto lines = window.shape_text(text, Pixels(16), runs, Pixels(90), std::nullopt);
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), 2u);
    const auto& first = (*lines)[0];
    // At 90 px the first line wraps at least twice.
    EXPECT_GE(first.layout->wrap_boundaries.size(), 2u) << "about 250 px of text in 90 px";
    bool has_emoji = false;
    for (const auto& run : first.layout->unwrapped_layout->runs)
        for (const auto& glyph : run.glyphs)
            has_emoji = has_emoji || glyph.is_emoji;
    EXPECT_TRUE(has_emoji);
    EXPECT_EQ((*lines)[1].text.view(), "Termin\xC3\xA9");
}

TEST(FrameworkTextSystem, WrapsAPathThatIsNotUtf8) {
    auto text_system = lumo::TextSystem::create(std::make_shared<MacTextSystem>());
    lumo::WindowTextSystem window(text_system);
    // The path holds bytes that are not UTF-8, yet shaping must succeed and wrap the text at 120
    // px.
    lumo::SharedText text("Impossible d'ouvrir /home/ada/Caf\xE9/\xFF\xFE sauvegarde.dat");
    lumo::TextRun serif;
    serif.len = text.size();
    serif.font = font_of("Noto Serif");
    serif.color = lumo::black();
    std::vector<lumo::TextRun> runs{serif};
    auto lines = window.shape_text(text, Pixels(16), runs, Pixels(120), std::nullopt);
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), 1u);
    const auto& layout = *(*lines)[0].layout;
    EXPECT_GE(layout.wrap_boundaries.size(), 1u);
    // The unwrapped layout's length counts the caller's bytes, not the replacement characters that
    // were shaped.
    EXPECT_EQ(layout.unwrapped_layout->len, text.size());
}

}  // namespace
