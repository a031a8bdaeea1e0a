// The stand-in's Core Text lines in visual order: runs and glyphs as the bidirectional algorithm
// orders them, fallback faces that keep a right-to-left line in one run, and the carets and hits
// across a change of direction. Noto Serif has no Hebrew or Arabic: those letters come from the
// system's fallback face.
#include <CoreFoundation/CoreFoundation.h>
#include <CoreText/CoreText.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unicode/ubidi.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "noto_serif.hpp"

namespace {

using macos_services_tests::noto_serif;

using ::testing::ElementsAreArray;

CFStringRef cf_from_utf8(const std::string& utf8) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const uint8_t*>(utf8.data()),
                                   static_cast<CFIndex>(utf8.size()), kCFStringEncodingUTF8, false);
}

// A line of the text in Noto Serif at 16 pt, with what its runs hold, in their order.
struct SerifLine {
    CTLineRef line = nullptr;
    CTFontRef serif = nullptr;
    std::vector<CFIndex> indices;              // UTF-16, every glyph's
    std::vector<double> xs;                    // every glyph's
    std::vector<bool> right_to_left;           // every run's
    std::vector<CTFontRef> fonts;              // every run's
    std::vector<std::vector<CGGlyph>> glyphs;  // every run's

    explicit SerifLine(const std::string& utf8) : serif(noto_serif(16)) {
        CFMutableAttributedStringRef string = CFAttributedStringCreateMutable(nullptr, 0);
        CFStringRef characters = cf_from_utf8(utf8);
        CFAttributedStringReplaceString(string, CFRangeMake(0, 0), characters);
        CFAttributedStringSetAttribute(string, CFRangeMake(0, CFAttributedStringGetLength(string)),
                                       kCTFontAttributeName, serif);
        line = CTLineCreateWithAttributedString(string);
        CFRelease(characters);
        CFRelease(string);
        CFArrayRef runs = CTLineGetGlyphRuns(line);
        for (CFIndex r = 0; r < CFArrayGetCount(runs); ++r) {
            auto run = static_cast<CTRunRef>(CFArrayGetValueAtIndex(runs, r));
            CFIndex count = CTRunGetGlyphCount(run);
            std::vector<CFIndex> run_indices(static_cast<std::size_t>(count));
            std::vector<CGPoint> positions(static_cast<std::size_t>(count));
            std::vector<CGGlyph> run_glyphs(static_cast<std::size_t>(count));
            CTRunGetStringIndices(run, CFRangeMake(0, 0), run_indices.data());
            CTRunGetPositions(run, CFRangeMake(0, 0), positions.data());
            CTRunGetGlyphs(run, CFRangeMake(0, 0), run_glyphs.data());
            indices.insert(indices.end(), run_indices.begin(), run_indices.end());
            for (const CGPoint& p : positions)
                xs.push_back(p.x);
            right_to_left.push_back((CTRunGetStatus(run) & kCTRunStatusRightToLeft) != 0);
            fonts.push_back(
                static_cast<CTFontRef>(CFDictionaryGetValue(CTRunGetAttributes(run), kCTFontAttributeName)));
            glyphs.push_back(run_glyphs);
        }
    }
    ~SerifLine() {
        CFRelease(line);
        CFRelease(serif);
    }
    SerifLine(const SerifLine&) = delete;
    SerifLine& operator=(const SerifLine&) = delete;

    double width() const { return CTLineGetTypographicBounds(line, nullptr, nullptr, nullptr); }
    // Primary and secondary caret offsets.
    std::pair<double, double> caret(CFIndex index) const {
        CGFloat secondary = -1;
        CGFloat primary = CTLineGetOffsetForStringIndex(line, index, &secondary);
        return {primary, secondary};
    }
    CFIndex hit(double x) const { return CTLineGetStringIndexForPosition(line, CGPoint{x, 0}); }
    // Where the glyph drawing UTF-16 index `index` starts.
    double x_of(CFIndex index) const {
        for (std::size_t g = 0; g < indices.size(); ++g)
            if (indices[g] == index)
                return xs[g];
        ADD_FAILURE() << "no glyph draws index " << index;
        return 0;
    }
};

// Expected orders worked out by hand from the bidirectional algorithm: the paragraph takes the
// direction of its first strong letter, neutrals between two letters of one direction take it,
// numbers in a right-to-left stretch read left to right, and the line's ends follow the paragraph.
struct VisualOrderCase {
    const char* name;
    std::string text;
    std::vector<CFIndex> visual_indices;
    std::vector<bool> runs_right_to_left;
};

void PrintTo(const VisualOrderCase& c, std::ostream* os) { *os << c.name; }

class VisualOrder : public ::testing::TestWithParam<VisualOrderCase> {};

TEST_P(VisualOrder, GlyphsAndRunsComeLeftToRight) {
    const VisualOrderCase& c = GetParam();
    SerifLine line(c.text);
    EXPECT_THAT(line.indices, ElementsAreArray(c.visual_indices));
    EXPECT_THAT(line.right_to_left, ElementsAreArray(c.runs_right_to_left));
    ASSERT_FALSE(line.xs.empty());
    EXPECT_EQ(line.xs.front(), 0.0);
    for (std::size_t g = 1; g < line.xs.size(); ++g)
        EXPECT_GT(line.xs[g], line.xs[g - 1]) << "glyph " << g;
    EXPECT_GT(line.width(), line.xs.back());
}

INSTANTIATE_TEST_SUITE_P(
    CoreTextLines, VisualOrder,
    ::testing::Values(
        VisualOrderCase{
            "Hebrew", "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD", {8, 7, 6, 5, 4, 3, 2, 1, 0}, {true}},
        VisualOrderCase{
            "Arabic", "\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645", {8, 7, 6, 5, 4, 3, 2, 1, 0}, {true}},
        // "(shalom 123 olam)": brackets at both ends take the paragraph's direction (and are
        // mirrored), the number keeps its own order inside.
        VisualOrderCase{"RightToLeftWithANumberInBrackets",
                        "(\u05E9\u05DC\u05D5\u05DD 123 \u05E2\u05D5\u05DC\u05DD)",
                        {14, 13, 12, 11, 10, 9, 6, 7, 8, 5, 4, 3, 2, 1, 0},
                        {true, false, true}},
        // "abc shalom 123 olam def.": a Hebrew phrase with its number inside a Latin line.
        VisualOrderCase{"LeftToRightAroundHebrewAndANumber",
                        "abc \u05E9\u05DC\u05D5\u05DD 123 \u05E2\u05D5\u05DC\u05DD def.",
                        {0, 1, 2, 3, 16, 15, 14, 13, 12, 9, 10, 11, 8, 7, 6, 5, 4, 17, 18, 19, 20, 21},
                        {false, true, false, true, false, false}},
        // "123 shalom abc": the first strong letter is Hebrew, so the line reads right to left
        // from the number at its right end to the Latin at its left.
        VisualOrderCase{"RightToLeftFromANumberToLatin",
                        "123 \u05E9\u05DC\u05D5\u05DD abc",
                        {9, 10, 11, 8, 7, 6, 5, 4, 3, 0, 1, 2},
                        {false, true, false}},
        // "'abc, shalom!'": punctuation between the Latin and the Hebrew, and after the Hebrew
        // at the line's end, stays in the Latin paragraph's direction.
        VisualOrderCase{"LeftToRightWithPunctuationAtBothEnds",
                        "\"abc, \u05E9\u05DC\u05D5\u05DD!\"",
                        {0, 1, 2, 3, 4, 5, 9, 8, 7, 6, 10, 11},
                        {false, true, false}}),
    [](const ::testing::TestParamInfo<VisualOrderCase>& param) { return std::string(param.param.name); });

TEST(CoreTextLines, AHebrewLineDrawsItsLettersRightToLeft) {
    const std::string letters = "\u05E9\u05DC\u05D5\u05DD";  // shin, lamed, vav, final mem
    SerifLine line(letters);
    ASSERT_EQ(line.fonts.size(), 1u);
    const UniChar last_to_first[] = {0x05DD, 0x05D5, 0x05DC, 0x05E9};
    CGGlyph expected[4];
    ASSERT_TRUE(CTFontGetGlyphsForCharacters(line.fonts[0], last_to_first, expected, 4));
    EXPECT_THAT(line.glyphs[0], ElementsAreArray(expected));
}

// A fallback face keeps the spaces, punctuation and digits between its letters when it has them,
// and takes the common characters a line starts with: a line in one face is one run, not one per
// word and space.
TEST(CoreTextLines, ARightToLeftLineInOneFallbackFaceIsOneRun) {
    for (const std::string text : {
             "- \u05E9\u05DC\u05D5\u05DD, \u05E2\u05D5\u05DC\u05DD! \u05DE\u05D4 \u05E9\u05DC\u05D5\u05DE\u05DA?",
             "\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645\u060C \u064A\u0627 "
             "\u0623\u0635\u062F\u0642\u0627\u0621!",
         }) {
        SerifLine line(text);
        ASSERT_EQ(line.fonts.size(), 1u) << text;
        EXPECT_TRUE(line.right_to_left[0]);
        EXPECT_NE(line.fonts[0], line.serif) << "the letters are not in Noto Serif";
    }
    // Latin around it keeps its own face; the space after the Latin stays in it, the one after
    // the Hebrew in the fallback face (a run of its own: it reads left to right).
    SerifLine mixed("ab \u05E9\u05DC\u05D5\u05DD cd");
    ASSERT_EQ(mixed.fonts.size(), 4u);
    EXPECT_EQ(mixed.fonts[0], mixed.serif);
    EXPECT_NE(mixed.fonts[1], mixed.serif);
    EXPECT_EQ(mixed.fonts[2], mixed.fonts[1]);
    EXPECT_EQ(mixed.fonts[3], mixed.serif);
    EXPECT_THAT(mixed.right_to_left, ElementsAreArray({false, true, false, false}));
    EXPECT_THAT(mixed.indices, ElementsAreArray(std::vector<CFIndex>{0, 1, 2, 6, 5, 4, 3, 7, 8, 9}));

    // A pictograph is no common character: it takes the colour emoji face after Hebrew too.
    SerifLine emoji("\u05E9\u05DC\u05D5\u05DD \U0001F600");
    ASSERT_EQ(emoji.fonts.size(), 2u);
    CFStringRef name = CTFontCopyName(emoji.fonts[0], kCTFontPostScriptNameKey);
    char buffer[64] = {};
    ASSERT_TRUE(CFStringGetCString(name, buffer, sizeof buffer, kCFStringEncodingUTF8));
    EXPECT_STREQ(buffer, "AppleColorEmoji") << "the emoji is leftmost";
    CFRelease(name);
}

// "abc shalom": the caret between the space and shin stands at the Latin's end for a Latin
// character (primary) and at the line's right end for a Hebrew one; at the string's end the other
// way round. Hits on a Hebrew letter's right half are before it, on its left half after it.
TEST(CoreTextLines, CaretsAndHitsAcrossADirectionChange) {
    SerifLine line("abc \u05E9\u05DC\u05D5\u05DD");
    const double width = line.width();
    const double hebrew_start = line.x_of(7);  // final mem, the leftmost Hebrew glyph
    const double shin_left = line.x_of(4);
    const double lamed_left = line.x_of(5);
    const double b_left = line.x_of(1);

    EXPECT_EQ(line.caret(0), std::make_pair(0.0, 0.0));
    EXPECT_EQ(line.caret(1), std::make_pair(b_left, b_left));
    EXPECT_EQ(line.caret(4), std::make_pair(hebrew_start, width)) << "after the space | before shin";
    EXPECT_EQ(line.caret(5), std::make_pair(shin_left, shin_left)) << "between shin and lamed";
    EXPECT_EQ(line.caret(6), std::make_pair(lamed_left, lamed_left));
    EXPECT_EQ(line.caret(8), std::make_pair(width, hebrew_start)) << "the end | after final mem";
    EXPECT_EQ(line.caret(9).first, 0.0) << "past the string";

    const double shin_middle = (shin_left + width) / 2;
    EXPECT_EQ(line.hit(shin_middle + 0.5), 4);
    EXPECT_EQ(line.hit(shin_middle - 0.5), 5);
    EXPECT_EQ(line.hit(hebrew_start + 0.5), 8) << "the left half of final mem";
    EXPECT_EQ(line.hit(b_left + 0.5), 1) << "the left half of b";
    EXPECT_EQ(line.hit(b_left - 0.5), 1) << "the right half of a: after it";
    EXPECT_EQ(line.hit(-10), 0);
    EXPECT_EQ(line.hit(width + 10), 8) << "past the right end of a Latin line: its end";
}

// "(shalom 123 olam)", right to left: inside the number, carets and hits read left to right; at
// its edges the primary caret is where another Hebrew letter would go.
TEST(CoreTextLines, CaretsAndHitsInANumberInsideRightToLeftText) {
    SerifLine line("(\u05E9\u05DC\u05D5\u05DD 123 \u05E2\u05D5\u05DC\u05DD)");
    const double one = line.x_of(6), two = line.x_of(7), space = line.x_of(5);
    EXPECT_EQ(line.caret(7), std::make_pair(two, two));
    EXPECT_EQ(line.caret(6), std::make_pair(space, one)) << "after the space, before 1";
    EXPECT_EQ(line.caret(9), std::make_pair(one, space)) << "after 3 | before the space left of 1";
    EXPECT_EQ(line.caret(0), std::make_pair(line.width(), line.width()));
    EXPECT_EQ(line.hit((one + two) / 2 - 0.25), 6);
    EXPECT_EQ(line.hit((one + two) / 2 + 0.25), 7);
    EXPECT_EQ(line.hit(line.width() + 1), 0) << "past the right end of a right-to-left line: its start";
    EXPECT_EQ(line.hit(-1), 15);
}

// Each character in the order the line's runs draw it, left to right, with whether its run
// reads right to left.
std::vector<std::pair<CFIndex, bool>> characters_left_to_right(CTLineRef line) {
    std::vector<std::pair<CFIndex, bool>> order;
    CFArrayRef runs = CTLineGetGlyphRuns(line);
    for (CFIndex r = 0; r < CFArrayGetCount(runs); ++r) {
        auto run = static_cast<CTRunRef>(CFArrayGetValueAtIndex(runs, r));
        CFRange range = CTRunGetStringRange(run);
        bool right_to_left = (CTRunGetStatus(run) & kCTRunStatusRightToLeft) != 0;
        for (CFIndex i = 0; i < range.length; ++i)
            order.emplace_back(right_to_left ? range.location + range.length - 1 - i : range.location + i,
                               right_to_left);
    }
    return order;
}

// The same from ICU handed the whole line at once.
std::vector<std::pair<CFIndex, bool>> reference_left_to_right(const std::string& utf8) {
    UErrorCode status = U_ZERO_ERROR;
    std::u16string text(utf8.size(), u'\0');
    int32_t length = 0;
    u_strFromUTF8(text.data(), static_cast<int32_t>(text.size()), &length, utf8.data(),
                  static_cast<int32_t>(utf8.size()), &status);
    text.resize(static_cast<std::size_t>(length));
    UBiDi* bidi = ubidi_open();
    ubidi_setPara(bidi, text.data(), length, UBIDI_DEFAULT_LTR, nullptr, &status);
    std::vector<int32_t> map(text.size());
    ubidi_getVisualMap(bidi, map.data(), &status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    std::vector<std::pair<CFIndex, bool>> order;
    for (int32_t logical : map)
        order.emplace_back(logical, (ubidi_getLevelAt(bidi, logical) & 1) != 0);
    ubidi_close(bidi);
    return order;
}

// Lines of several paragraphs, as a fuzzer or a pasted changelog gives them, resolved one
// paragraph at a time: the line keeps the order ICU gives these whole texts, separators of every
// kind, right-to-left paragraphs and embeddings included.
TEST(CoreTextLines, ParagraphSeparatorsKeepTheWholeLinesOrder) {
    const std::string shalom = "\u05E9\u05DC\u05D5\u05DD";
    const std::string marhaba = "\u0645\u0631\u062D\u0628\u0627";
    for (const std::string& text : {
             shalom + " ab\r" + marhaba + " 12",
             "abc " + shalom + "\x1c" + "def " + marhaba,
             shalom + "\r\n" + shalom + " cd",
             shalom + " \u2029 (12) " + marhaba + " ,\u0085" + "ef",
             "12 \r" + shalom + "\r\r.\r" + "gh " + shalom,
             "\u202B" + std::string("ab ") + shalom + "\x1d" + "cd\u202C " + marhaba + "\n\xef\xbf\xbd" + shalom,
             "x\r\xef\xbf\xbd\r" + shalom + "\r\xef\xbf\xbd\r\xef\xbf\xbd",
         }) {
        SCOPED_TRACE(text);
        SerifLine line(text);
        EXPECT_EQ(characters_left_to_right(line.line), reference_left_to_right(text));
    }
}

}  // namespace

namespace {

// A paragraph separator stays in the run it ends, in that run's face, whether the face has a
// glyph for it or not (Noto Serif's Hebrew fallback has none): without one it is the face's
// space, taking no room, never the missing glyph.
TEST(CoreTextLines, ParagraphSeparatorsStayInTheRunTheyEndInvisible) {
    const std::string shalom = "\u05E9\u05DC\u05D5\u05DD";
    for (const char* separator : {"\r", "\n", "\r\n", "\u2029", "\u0085", "\x1c"}) {
        for (const std::string& before : {shalom + " " + shalom, std::string("ab cd")}) {
            const std::string text = before + separator + before;
            SCOPED_TRACE(text);
            SerifLine line(text);
            ASSERT_EQ(line.fonts.size(), 1u) << "the separator is a run of its own";
            for (CGGlyph glyph : line.glyphs[0])
                EXPECT_NE(glyph, 0) << "a missing glyph's box";
            if (!line.right_to_left[0])
                continue;  // Noto Serif has glyphs of its own for them
            // The fallback face has none: nothing drawn where it stands, the glyph after it, left
            // to right, starts at its x.
            const auto at = std::find(line.indices.begin(), line.indices.end(), CFIndex{9});
            ASSERT_NE(at, line.indices.end());
            ASSERT_NE(at + 1, line.indices.end());
            const auto g = static_cast<std::size_t>(at - line.indices.begin());
            EXPECT_EQ(line.xs[g + 1], line.xs[g]);
        }
    }
}

}  // namespace

namespace {

// The system's face for a character is found for that character alone: neighbours in one block
// of 128 that only different faces have each come in a face that has them. A curly loop (in the
// colour emoji face alone), a three-dimensional angle (in a mathematical face alone) and an
// upwards quadruple arrow 64 past the loop, in orders that ask each first.
TEST(CoreTextLines, NeighbouringCharactersFallBackToFacesOfTheirOwn) {
    const UniChar loop = 0x27B0, angle = 0x27C0, arrow = 0x27F0;
    const std::vector<std::vector<UniChar>> orders = {
        {loop, angle, arrow}, {arrow, angle, loop}, {angle, loop, arrow}, {angle, arrow, loop}};
    for (const std::vector<UniChar>& order : orders) {
        std::string text;
        for (UniChar c : order)  // three bytes of UTF-8 each
            text += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
        SCOPED_TRACE(::testing::Message() << std::hex << order[0] << " " << order[1] << " " << order[2]);
        SerifLine line(text);
        std::vector<CTFontRef> font_of(order.size());
        std::size_t g = 0;
        for (std::size_t r = 0; r < line.fonts.size(); ++r)
            for (CGGlyph glyph : line.glyphs[r]) {
                ASSERT_LT(g, line.indices.size());
                const auto index = static_cast<std::size_t>(line.indices[g++]);
                ASSERT_LT(index, order.size());
                CGGlyph own = 0;
                EXPECT_TRUE(CTFontGetGlyphsForCharacters(line.fonts[r], &order[index], &own, 1))
                    << std::hex << order[index] << " is drawn in a face without it";
                EXPECT_NE(glyph, 0) << std::hex << order[index];
                EXPECT_EQ(glyph, own) << std::hex << order[index];
                font_of[index] = line.fonts[r];
            }
        EXPECT_EQ(g, order.size());
        const auto at = [&](UniChar c) {
            return std::size_t(std::find(order.begin(), order.end(), c) - order.begin());
        };
        EXPECT_NE(font_of[at(loop)], font_of[at(angle)]);
    }
}

}  // namespace
