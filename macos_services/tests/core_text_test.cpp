// The stand-in's Core Foundation values, Core Text fonts and lines, and glyph drawing into
// Core Graphics bitmap contexts, on the installed Noto fonts.
#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>
#include <CoreText/CoreText.h>
#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "noto_serif.hpp"

namespace {

using macos_services_tests::noto_serif;

// The caller owns the returned string and must release it. Malformed UTF-8 gives null, as the
// first check below relies on.
CFStringRef text(const char* utf8) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const uint8_t*>(utf8),
                                   static_cast<CFIndex>(std::strlen(utf8)), kCFStringEncodingUTF8, false);
}

// Only for short strings such as font names: one that does not fit the 256-byte buffer fails the
// expectation.
std::string utf8(CFStringRef s) {
    char buffer[256];
    EXPECT_TRUE(CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8));
    return buffer;
}

TEST(CoreFoundationValues, StringsNumbersAndCollections) {
    EXPECT_EQ(text("\xC3\x28"), nullptr) << "invalid UTF-8";
    CFStringRef astral = text("a\xF0\x9F\x98\x80");
    // A four-byte UTF-8 character lies past the Basic Multilingual Plane and takes a surrogate
    // pair, so the length is 1 + 2 = 3 UTF-16 units.
    EXPECT_EQ(CFStringGetLength(astral), 3);
    EXPECT_EQ(CFGetTypeID(astral), CFStringGetTypeID());

    double half = 0.5;
    int32_t seven = 7;
    CFNumberRef a = CFNumberCreate(nullptr, kCFNumberFloat64Type, &half);
    CFNumberRef b = CFNumberCreate(nullptr, kCFNumberSInt32Type, &seven);
    int64_t as_integer = 0;
    // A conversion that would lose the fraction returns false; the 32-bit 7 widens to a double
    // exactly.
    EXPECT_FALSE(CFNumberGetValue(a, kCFNumberSInt64Type, &as_integer)) << "0.5 is not an integer";
    double as_double = 0;
    EXPECT_TRUE(CFNumberGetValue(b, kCFNumberFloat64Type, &as_double));
    EXPECT_EQ(as_double, 7.0);

    CFStringRef key = text("key");
    CFStringRef same_key = text("key");
    const void* keys[] = {key};
    const void* values[] = {b};
    CFDictionaryRef dictionary =
        CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // The count is 1 from CFNumberCreate plus 1 taken by the dictionary's kCFType value callbacks.
    EXPECT_EQ(CFGetRetainCount(b), 2) << "the dictionary holds a reference";
    const void* found = nullptr;
    // same_key is a separate object with equal contents, so the lookup succeeds by hash and
    // CFEqual, not by pointer.
    EXPECT_TRUE(CFDictionaryGetValueIfPresent(dictionary, same_key, &found)) << "keys compare by content";
    EXPECT_EQ(found, b);

    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(array, a);
    CFArrayAppendValue(array, astral);
    EXPECT_EQ(CFArrayGetCount(array), 2);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 1), astral);
    // Index 2 is one past the last of the 2 elements. EXPECT_DEATH runs the call in a child
    // process, so the array used below is untouched.
    EXPECT_DEATH(CFArrayGetValueAtIndex(array, 2), "index out of bounds");

    // One release for each object created above; the containers drop their own references to a, b
    // and astral when they go.
    for (CFTypeRef object : {(CFTypeRef)array, (CFTypeRef)dictionary, (CFTypeRef)same_key, (CFTypeRef)key, (CFTypeRef)b,
                             (CFTypeRef)a, (CFTypeRef)astral})
        CFRelease(object);
}

TEST(CoreFoundationValues, MutableDictionariesBooleansDataAndStringBytes) {
    CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFStringRef key = text("flag");
    CFStringRef same_key = text("flag");
    CFDictionarySetValue(dictionary, key, kCFBooleanTrue);
    // same_key equals key, so this replaces the value under the existing entry: the count stays 1
    // and the value becomes false.
    CFDictionarySetValue(dictionary, same_key, kCFBooleanFalse);
    EXPECT_EQ(CFDictionaryGetCount(dictionary), 1) << "an equal key replaces the value";
    auto flag = static_cast<CFBooleanRef>(CFDictionaryGetValue(dictionary, key));
    EXPECT_EQ(CFGetTypeID(flag), CFBooleanGetTypeID());
    EXPECT_FALSE(CFBooleanGetValue(flag));
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));

    const uint8_t bytes[] = {0, 0xFF, 7};
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, bytes, 3);
    // Replaces the boolean under the same key. The data's count is 1 from CFDataCreate plus 1 from
    // the dictionary, and it falls back to 1 once the dictionary is released.
    CFDictionarySetValue(dictionary, key, data);
    EXPECT_EQ(CFGetRetainCount(data), 2) << "the dictionary holds a reference";
    EXPECT_EQ(CFGetTypeID(CFDictionaryGetValue(dictionary, same_key)), CFDataGetTypeID());
    EXPECT_EQ(CFDataGetLength(data), 3);
    EXPECT_EQ(std::memcmp(CFDataGetBytePtr(data), bytes, 3), 0);
    CFRelease(dictionary);
    EXPECT_EQ(CFGetRetainCount(data), 1);

    EXPECT_STREQ(CFStringGetCStringPtr(key, kCFStringEncodingUTF8), "flag");
    const uint8_t with_nul[] = {'a', 0, 'b'};
    CFStringRef inner_nul = CFStringCreateWithBytes(kCFAllocatorDefault, with_nul, 3, kCFStringEncodingUTF8, false);
    ASSERT_NE(inner_nul, nullptr);
    EXPECT_EQ(CFStringGetLength(inner_nul), 3);
    // The string holds all 3 characters, but a C string would end at the inner NUL, so no direct
    // pointer is given.
    EXPECT_EQ(CFStringGetCStringPtr(inner_nul, kCFStringEncodingUTF8), nullptr) << "no C string holds it whole";

    for (CFTypeRef object : {(CFTypeRef)inner_nul, (CFTypeRef)data, (CFTypeRef)same_key, (CFTypeRef)key})
        CFRelease(object);
}

// A string of `size` bytes of `letter`, and where its UTF-8 bytes are.
struct SizedString {
    // The string is owned and released once, either by release() or by the destructor.
    CFStringRef string = nullptr;
    // The string's own UTF-8 storage, used by the tests only as an address to tell which buffer a
    // string received. It is null when no direct pointer is available.
    const char* bytes = nullptr;
    SizedString(std::size_t size, char letter) {
        const std::string utf8(size, letter);
        string = CFStringCreateWithBytes(nullptr, reinterpret_cast<const uint8_t*>(utf8.data()),
                                         static_cast<CFIndex>(size), kCFStringEncodingUTF8, false);
        bytes = CFStringGetCStringPtr(string, kCFStringEncodingUTF8);
    }
    ~SizedString() { release(); }
    SizedString(const SizedString&) = delete;
    SizedString& operator=(const SizedString&) = delete;
    // Lets a test release the string while the object is still in scope; nulling it keeps the
    // destructor from releasing it a second time.
    void release() {
        if (string)
            CFRelease(string);
        string = nullptr;
    }
};

// A released string of 4 KiB or more hands its buffers to the next string of 4 KiB or more the
// thread makes; a shorter one neither keeps its own nor takes them. On a thread of its own, so
// that nothing an earlier test released is kept.
TEST(CoreFoundationValues, AReleasedLongStringsBuffersGoToTheThreadsNextLongString) {
    constexpr std::size_t LONG = 4096;
    std::thread([] {
        SizedString first(LONG, 'a');
        ASSERT_NE(first.bytes, nullptr);
        // Only the address is kept, for comparing with later strings.
        const char* kept = first.bytes;
        first.release();
        {
            // 4095 bytes, one under the threshold: this string must get storage of its own, not
            // the kept buffer.
            SizedString shorter(LONG - 1, 'b');
            EXPECT_NE(shorter.bytes, kept) << "a string under 4 KiB took the kept buffers";
        }
        // The next string of at least 4 KiB must receive exactly the released buffer, and its
        // contents show the buffer was rewritten with its own letter.
        SizedString second(LONG, 'c');
        EXPECT_EQ(second.bytes, kept) << "a string of 4 KiB was not kept, or its buffers not taken";
        EXPECT_EQ(std::string(second.bytes), std::string(LONG, 'c'));
        // While second holds the kept buffer, a third long string must get different storage: a
        // kept buffer is handed out only once.
        SizedString third(LONG, 'd');
        EXPECT_NE(third.bytes, kept) << "buffers in use were handed out";
    }).join();
}

// Each thread keeps its own: a string one thread made does not get the buffers another thread
// released, and that thread's next string still does.
TEST(CoreFoundationValues, KeptStringBuffersAreEachThreadsOwn) {
    // 8000 bytes, above the 4 KiB threshold, so each release keeps its buffers.
    constexpr std::size_t LONG = 8000;
    std::promise<const char*> released;
    std::promise<void> other_done;
    const char* first_next = nullptr;
    std::thread first([&] {
        SizedString string(LONG, 'a');
        const char* bytes = string.bytes;
        string.release();
        // Passes the released address to the main thread, then waits on other_done so the thread
        // stays alive, keeping its buffer, while the second thread runs.
        released.set_value(bytes);
        other_done.get_future().wait();  // alive, and keeping its buffers, meanwhile
        SizedString next(LONG, 'b');
        first_next = next.bytes;
    });
    const char* kept_by_first = released.get_future().get();
    const char* second_made = nullptr;
    const char* second_next = nullptr;
    // The second thread must not receive the first thread's kept buffer; its own release, followed
    // by a new long string, must give its own buffer back.
    std::thread([&] {
        SizedString string(LONG, 'c');
        second_made = string.bytes;
        string.release();
        SizedString next(LONG, 'd');
        second_next = next.bytes;
    }).join();
    // The first thread makes its next string only now, after the second thread has finished, and
    // must get back the buffer it kept. The join makes first_next safe to read below.
    other_done.set_value();
    first.join();
    ASSERT_NE(kept_by_first, nullptr);
    EXPECT_NE(second_made, kept_by_first) << "one thread's string took another's kept buffers";
    EXPECT_EQ(second_next, second_made);
    EXPECT_EQ(first_next, kept_by_first) << "the first thread's kept buffers went elsewhere";
}

TEST(CoreFoundationValues, AttributedStringsKeepAttributesPerRange) {
    CFMutableAttributedStringRef string = CFAttributedStringCreateMutable(nullptr, 0);
    CFStringRef first = text("ab");
    CFStringRef second = text("\xF0\x9F\x98\x80");
    CFAttributedStringReplaceString(string, CFRangeMake(0, 0), first);
    // Appends after "ab", for a length of 2 + 2 = 4 UTF-16 units.
    CFAttributedStringReplaceString(string, CFRangeMake(2, 0), second);
    EXPECT_EQ(CFAttributedStringGetLength(string), 4);
    CTFontRef small = noto_serif(10), large = noto_serif(20);
    CFAttributedStringSetAttribute(string, CFRangeMake(0, 2), kCTFontAttributeName, small);
    // Attribute ranges are in UTF-16 units: 2 to 4 covers the whole surrogate pair.
    CFAttributedStringSetAttribute(string, CFRangeMake(2, 2), kCTFontAttributeName, large);

    CTLineRef line = CTLineCreateWithAttributedString(string);
    CFArrayRef runs = CTLineGetGlyphRuns(line);
    // "ab" at 10 pt; the emoji is not in Noto Serif and falls back to the colour emoji face.
    ASSERT_EQ(CFArrayGetCount(runs), 2);
    auto run_font = [&](CFIndex i) {
        auto run = static_cast<CTRunRef>(CFArrayGetValueAtIndex(runs, i));
        return static_cast<CTFontRef>(CFDictionaryGetValue(CTRunGetAttributes(run), kCTFontAttributeName));
    };
    EXPECT_EQ(run_font(0), small);
    CFStringRef emoji_name = CTFontCopyName(run_font(1), kCTFontPostScriptNameKey);
    EXPECT_EQ(utf8(emoji_name), "AppleColorEmoji");
    // The fallback face keeps the point size requested for its range.
    EXPECT_EQ(CTFontGetSize(run_font(1)), 20.0);
    auto emoji_run = static_cast<CTRunRef>(CFArrayGetValueAtIndex(runs, 1));
    CFIndex index = -1;
    CTRunGetStringIndices(emoji_run, CFRangeMake(0, 1), &index);
    EXPECT_EQ(index, 2) << "UTF-16 offsets";
    // The run's own arrays hold what the copies give.
    auto latin_run = static_cast<CTRunRef>(CFArrayGetValueAtIndex(runs, 0));
    ASSERT_EQ(CTRunGetGlyphCount(latin_run), 2);
    CGGlyph glyphs[2];
    CGPoint positions[2];
    CFIndex indices[2];
    CTRunGetGlyphs(latin_run, CFRangeMake(0, 0), glyphs);
    CTRunGetPositions(latin_run, CFRangeMake(0, 0), positions);
    CTRunGetStringIndices(latin_run, CFRangeMake(0, 0), indices);
    ASSERT_NE(CTRunGetGlyphsPtr(latin_run), nullptr);
    ASSERT_NE(CTRunGetPositionsPtr(latin_run), nullptr);
    ASSERT_NE(CTRunGetStringIndicesPtr(latin_run), nullptr);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(CTRunGetGlyphsPtr(latin_run)[i], glyphs[i]);
        EXPECT_EQ(CTRunGetPositionsPtr(latin_run)[i].x, positions[i].x);
        EXPECT_EQ(CTRunGetPositionsPtr(latin_run)[i].y, positions[i].y);
        EXPECT_EQ(CTRunGetStringIndicesPtr(latin_run)[i], indices[i]);
    }
    EXPECT_GT(positions[1].x, positions[0].x);
    CGFloat ascent = 0, descent = 0;
    // Ascent and descent both come back as positive distances, descent measured down from the
    // baseline.
    EXPECT_GT(CTLineGetTypographicBounds(line, &ascent, &descent, nullptr), 0.0);
    EXPECT_GT(ascent, 0.0);
    EXPECT_GT(descent, 0.0);

    for (CFTypeRef object : {(CFTypeRef)emoji_name, (CFTypeRef)line, (CFTypeRef)large, (CFTypeRef)small,
                             (CFTypeRef)second, (CFTypeRef)first, (CFTypeRef)string})
        CFRelease(object);
}

TEST(CoreTextFonts, NamesTraitsAndMetrics) {
    CTFontRef font = noto_serif(16);
    ASSERT_NE(font, nullptr);
    CFStringRef postscript = CTFontCopyName(font, kCTFontPostScriptNameKey);
    EXPECT_EQ(utf8(postscript), "NotoSerif-Regular");
    CFDictionaryRef traits = CTFontCopyTraits(font);
    // Each of the four standard trait keys must be present, and each value must be a CFNumber.
    for (CFStringRef key : {kCTFontSymbolicTrait, kCTFontWidthTrait, kCTFontWeightTrait, kCTFontSlantTrait}) {
        const void* value = nullptr;
        ASSERT_TRUE(CFDictionaryGetValueIfPresent(traits, key, &value));
        EXPECT_EQ(CFGetTypeID(value), CFNumberGetTypeID());
    }
    EXPECT_EQ(CTFontGetSymbolicTraits(font) & kCTFontItalicTrait, 0u);
    UniChar m = 'm';
    CGGlyph glyph = 0;
    EXPECT_TRUE(CTFontGetGlyphsForCharacters(font, &m, &glyph, 1));
    CGSize advance{};
    CTFontGetAdvancesForGlyphs(font, kCTFontOrientationHorizontal, &glyph, &advance, 1);
    EXPECT_GT(advance.width, 8.0);
    EXPECT_LT(advance.width, 16.0);
    // The tolerance allows 16 × 1.36 = 21.76 ± 2, that is 19.76 to 23.76 points.
    EXPECT_NEAR(CTFontGetAscent(font) + CTFontGetDescent(font), 16 * 1.36, 2.0);
    CFRelease(traits);
    CFRelease(postscript);
    CFRelease(font);
}

// The colour emoji face has bitmap strikes only; its bounding box still holds its glyphs (the
// framework leaves out glyphs whose font box lies outside the mask: an empty box lost every emoji).
TEST(CoreTextFonts, TheColourEmojiFaceHasABoundingBoxAroundItsGlyphs) {
    CFMutableAttributedStringRef string = CFAttributedStringCreateMutable(nullptr, 0);
    CFStringRef emoji = text("\xF0\x9F\x98\x80");
    CFAttributedStringReplaceString(string, CFRangeMake(0, 0), emoji);
    CTFontRef serif = noto_serif(20);
    // Range 0 to 2 is the emoji's surrogate pair; the serif font is asked for, and the run ends up
    // in the fallback face.
    CFAttributedStringSetAttribute(string, CFRangeMake(0, 2), kCTFontAttributeName, serif);
    CTLineRef line = CTLineCreateWithAttributedString(string);
    auto run = static_cast<CTRunRef>(CFArrayGetValueAtIndex(CTLineGetGlyphRuns(line), 0));
    auto font = static_cast<CTFontRef>(CFDictionaryGetValue(CTRunGetAttributes(run), kCTFontAttributeName));
    CFStringRef name = CTFontCopyName(font, kCTFontPostScriptNameKey);
    ASSERT_EQ(utf8(name), "AppleColorEmoji");

    CGRect box = CTFontGetBoundingBox(font);
    CGGlyph glyph = 0;
    CTRunGetGlyphs(run, CFRangeMake(0, 1), &glyph);
    CGRect glyph_box = CTFontGetBoundingRectsForGlyphs(font, kCTFontOrientationHorizontal, &glyph, nullptr, 1);
    ASSERT_GT(glyph_box.size.width, 0.0);
    // Strike pixels and font units round apart at the edges: the glyph's middle is inside.
    double middle_x = glyph_box.origin.x + glyph_box.size.width / 2;
    double middle_y = glyph_box.origin.y + glyph_box.size.height / 2;
    // The face's box must be at least 90% of the glyph's in each dimension and must contain the
    // glyph's centre; this slack absorbs the rounding between strike pixels and font units.
    EXPECT_GT(box.size.width, glyph_box.size.width * 0.9);
    EXPECT_GT(box.size.height, glyph_box.size.height * 0.9);
    EXPECT_TRUE(middle_x > box.origin.x && middle_x < box.origin.x + box.size.width);
    EXPECT_TRUE(middle_y > box.origin.y && middle_y < box.origin.y + box.size.height);

    for (CFTypeRef object : {(CFTypeRef)name, (CFTypeRef)line, (CFTypeRef)serif, (CFTypeRef)emoji, (CFTypeRef)string})
        CFRelease(object);
}

TEST(CoreGraphicsContexts, GlyphsDrawAtTheTransformAndFill) {
    CTFontRef font = noto_serif(20);
    UniChar i_char = 'I';
    CGGlyph glyph = 0;
    CTFontGetGlyphsForCharacters(font, &i_char, &glyph, 1);
    std::vector<uint8_t> pixels(40 * 40, 0);
    CGColorSpaceRef gray = CGColorSpaceCreateDeviceGray();
    // The same buffer described with premultiplied-last alpha is refused with null.
    EXPECT_EQ(CGBitmapContextCreate(pixels.data(), 40, 40, 8, 40, gray, kCGImageAlphaPremultipliedLast), nullptr);
    // An alpha-only context stores one byte of coverage per pixel; only the fill colour's alpha
    // matters.
    CGContextRef context = CGBitmapContextCreate(pixels.data(), 40, 40, 8, 40, gray, kCGImageAlphaOnly);
    ASSERT_NE(context, nullptr);
    // Core Graphics counts y up from the bottom row while the buffer stores the top row first, so
    // a baseline 10 px up is buffer row 40 − 10 = 30.
    CGContextTranslateCTM(context, 10, 10);  // the baseline 10 px above the bottom row
    CGContextSetGrayFillColor(context, 0, 1);
    CGPoint origin{0, 0};
    CTFontDrawGlyphs(font, &glyph, &origin, 1, context);
    // Ink only above the baseline (rows above the 30th from the top) and right of x = 10.
    int inked = 0;
    for (int row = 0; row < 40; ++row)
        for (int x = 0; x < 40; ++x)
            if (pixels[static_cast<std::size_t>(row * 40 + x)] > 0) {
                ++inked;
                // "I" has no descender, so no ink may fall on or below the baseline row, nor left
                // of the origin at x 10.
                EXPECT_LT(row, 30);
                EXPECT_GE(x, 10);
            }
    // Requiring more than 20 inked pixels makes sure the checks above were run on a real glyph.
    EXPECT_GT(inked, 20);
    CFRelease(context);
    CFRelease(gray);
    CFRelease(font);
}

// Coverage is blended source over whatever the bitmap holds: over nothing the coverage itself,
// over grey the blend, and a half-transparent fill half of it.
TEST(CoreGraphicsContexts, GlyphCoverageBlendsOverTheBitmap) {
    CTFontRef font = noto_serif(20);
    UniChar w_char = 'W';
    CGGlyph glyph = 0;
    CTFontGetGlyphsForCharacters(font, &w_char, &glyph, 1);
    CGColorSpaceRef gray = CGColorSpaceCreateDeviceGray();
    // Each call draws "W" into a fresh 40 × 40 bitmap filled with the background, at 0.3 px right
    // of the translated origin, so the edges come out as fractional coverage.
    auto draw = [&](std::uint8_t background, double alpha) {
        std::vector<uint8_t> pixels(40 * 40, background);
        CGContextRef context = CGBitmapContextCreate(pixels.data(), 40, 40, 8, 40, gray, kCGImageAlphaOnly);
        CGContextTranslateCTM(context, 8, 10);
        CGContextSetGrayFillColor(context, 0, alpha);
        CGPoint origin{0.3, 0};
        CTFontDrawGlyphs(font, &glyph, &origin, 1, context);
        CFRelease(context);
        return pixels;
    };
    // Over 0 at full alpha the result is the raw coverage. The assertions require both partial and
    // full values, so the blend is tested on antialiased edges as well as on solid ink.
    const std::vector<uint8_t> coverage = draw(0, 1.0);
    ASSERT_GT(std::count_if(coverage.begin(), coverage.end(), [](uint8_t v) { return v > 0 && v < 255; }), 10);
    ASSERT_GT(std::count(coverage.begin(), coverage.end(), uint8_t{255}), 10);
    struct Case {
        std::uint8_t background;
        double alpha;
    };
    for (const Case c : {Case{100, 1.0}, Case{0, 0.5}, Case{100, 0.5}}) {
        const std::vector<uint8_t> drawn = draw(c.background, c.alpha);
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            // The expected pixel is a + b(1 − a), with a = coverage × alpha. For example, coverage
            // 102 at alpha 0.5 gives a = 0.2; over background 100 that is 51 + 80 = 131.
            const double a = coverage[i] / 255.0 * c.alpha;
            const auto expected = static_cast<uint8_t>(std::lround((a + c.background / 255.0 * (1 - a)) * 255.0));
            // ASSERT stops at the first differing pixel instead of reporting all 1600.
            ASSERT_EQ(drawn[i], expected) << "pixel " << i << " over " << int(c.background) << " at alpha " << c.alpha;
        }
    }
    CFRelease(gray);
    CFRelease(font);
}

// Wherever a glyph lands (inside the bitmap, cut by any of its edges, at a subpixel offset,
// over pixels already drawn), each pixel is FreeType's own rendering of the glyph into a bitmap
// of its own, blended source over what was there.
TEST(CoreGraphicsContexts, GlyphPixelsAreFreeTypesOwnRenderingBlendedIn) {
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    // Frees the library when the test returns early through a failed ASSERT.
    std::unique_ptr<FT_LibraryRec_, decltype(&FT_Done_FreeType)> keep_library(library, &FT_Done_FreeType);
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Face(library, "/usr/share/fonts/truetype/noto/NotoSerif-Regular.ttf", 0, &face), 0);
    CGColorSpaceRef gray = CGColorSpaceCreateDeviceGray();
    constexpr long SIDE = 96;
    struct Case {
        UniChar character;
        double size, scale;
        CGPoint translation, position;
        // The background covers the upper half of the bitmap only; the lower half stays 0.
        std::uint8_t background;  // of the upper half of the bitmap
    };
    const Case cases[] = {
        {'W', 20, 1, {8, 30}, {0, 0}, 0},       {'g', 14, 2, {10, 30}, {0.3, 0.4}, 0},
        {'(', 7, 1.5, {6, 16}, {0.25, 0}, 0},   {'@', 61, 1, {2, 20}, {0.75, 0.5}, 0},
        {'W', 40, 1, {-9, 20}, {0.2, 0}, 0},     // cut by the left edge
        {'Q', 40, 1, {70, -6}, {0, 0.6}, 0},     // by the right and bottom edges
        {'l', 50, 1, {40, 60}, {0.5, 0}, 0},     // by the top edge
        {'W', 28, 1, {8, 40}, {0.3, 0.2}, 100},  // half over grey
        {'M', 28, 1, {8, 40}, {0, 0}, 255},      // half over full coverage
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << static_cast<char>(c.character) << "' at " << c.size << " x "
                                        << c.scale << ", background " << int(c.background));
        CTFontRef font = noto_serif(c.size);
        CGGlyph glyph = 0;
        CTFontGetGlyphsForCharacters(font, &c.character, &glyph, 1);
        std::vector<uint8_t> before(SIDE * SIDE, 0);
        // Rows are stored top first, so the first half of the bytes is the upper 48 rows.
        std::fill(before.begin(), before.begin() + SIDE * SIDE / 2, c.background);
        std::vector<uint8_t> pixels = before;
        CGContextRef context = CGBitmapContextCreate(pixels.data(), SIDE, SIDE, 8, SIDE, gray, kCGImageAlphaOnly);
        CGContextTranslateCTM(context, c.translation.x, c.translation.y);
        CGContextScaleCTM(context, c.scale, c.scale);
        CGContextSetGrayFillColor(context, 0, 1);
        CTFontDrawGlyphs(font, &glyph, &c.position, 1, context);
        CFRelease(context);
        CFRelease(font);

        // FreeType alone: the glyph at the pixel size, moved by the position's fraction of a pixel.
        const double dx = c.translation.x + c.scale * c.position.x, dy = c.translation.y + c.scale * c.position.y;
        const double ox = std::floor(dx), oy = std::floor(dy);
        // The size is in 26.6 fixed point at 72 dpi, so one point is one pixel and the scale folds
        // into the size: 14 × 2 = 28 px, or 1792.
        ASSERT_EQ(FT_Set_Char_Size(face, 0, std::lround(c.size * c.scale * 64), 72, 72), 0);
        // The fractions become a 26.6 offset: 0.6 × 64 = 38.4, rounded to 38, and 0.8 × 64 = 51.2,
        // rounded to 51.
        FT_Vector delta{std::lround((dx - ox) * 64), std::lround((dy - oy) * 64)};
        FT_Set_Transform(face, nullptr, &delta);
        // Unhinted outlines without embedded bitmaps, the rendering the drawing is expected to
        // match pixel for pixel.
        ASSERT_EQ(FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
        // Clears the offset so that it does not carry over to the next case's load.
        FT_Set_Transform(face, nullptr, nullptr);
        ASSERT_EQ(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL), 0);
        const FT_Bitmap& bitmap = face->glyph->bitmap;
        std::vector<uint8_t> coverage(SIDE * SIDE, 0);
        long inside = 0;
        for (long j = 0; j < static_cast<long>(bitmap.rows); ++j)
            for (long i = 0; i < static_cast<long>(bitmap.width); ++i) {
                // Bitmap rows run down from bitmap_top above the baseline, and the baseline sits
                // oy rows up from the bottom, so bitmap row j lands at buffer row SIDE − (oy +
                // top) + j. Pixels outside the bitmap are dropped, as in the cases cut by an edge.
                const long x = static_cast<long>(ox) + face->glyph->bitmap_left + i;
                const long row = SIDE - (static_cast<long>(oy) + face->glyph->bitmap_top) + j;
                if (x >= 0 && x < SIDE && row >= 0 && row < SIDE) {
                    coverage[static_cast<std::size_t>(row * SIDE + x)] = bitmap.buffer[j * bitmap.pitch + i];
                    ++inside;
                }
            }
        // Even the cut cases must leave more than 20 glyph pixels inside the bitmap, so each
        // comparison covers real ink.
        ASSERT_GT(inside, 20);
        for (std::size_t k = 0; k < pixels.size(); ++k) {
            const double a = coverage[k] / 255.0;
            // The fill alpha is 1, so a is the coverage alone, blended over what the pixel held
            // before.
            const auto expected = static_cast<uint8_t>(std::lround((a + before[k] / 255.0 * (1 - a)) * 255.0));
            ASSERT_EQ(int(pixels[k]), int(expected)) << "row " << k / SIDE << ", column " << k % SIDE;
        }
    }
    CFRelease(gray);
    FT_Done_Face(face);
}

// Fonts of one face at different sizes share its FreeType face, which keeps the last size set:
// each draw must still come out at its own font's size.
TEST(CoreGraphicsContexts, FontsOfOneFaceDrawAtTheirOwnSizesInAnyOrder) {
    // Both fonts come from one face, so the glyph number looked up with small also draws "M" in
    // large.
    CTFontRef small = noto_serif(12);
    CTFontRef large = noto_serif(36);
    UniChar m_char = 'M';
    CGGlyph glyph = 0;
    CTFontGetGlyphsForCharacters(small, &m_char, &glyph, 1);
    CGColorSpaceRef gray = CGColorSpaceCreateDeviceGray();
    // Sums every coverage byte, a measure of how much ink the draw left.
    auto ink = [&](CTFontRef font) {
        std::vector<uint8_t> pixels(64 * 64, 0);
        CGContextRef context = CGBitmapContextCreate(pixels.data(), 64, 64, 8, 64, gray, kCGImageAlphaOnly);
        CGContextTranslateCTM(context, 8, 16);
        CGPoint origin{0, 0};
        CTFontDrawGlyphs(font, &glyph, &origin, 1, context);
        CFRelease(context);
        long sum = 0;
        for (uint8_t v : pixels)
            sum += v;
        return sum;
    };
    // Small, large, small, large: if a draw used the size the shared face was last set to, the
    // third or fourth sum would differ from the first or second.
    const long small_first = ink(small);
    const long large_ink = ink(large);
    EXPECT_EQ(ink(small), small_first);
    EXPECT_EQ(ink(large), large_ink);
    // Ink grows with the square of the size: 9 times, give or take antialiasing.
    EXPECT_GT(large_ink, small_first * 6);
    CFRelease(gray);
    CFRelease(large);
    CFRelease(small);
}

}  // namespace
