// The stand-in's Core Foundation values, Core Text fonts and lines, and glyph drawing into
// Core Graphics bitmap contexts, on the installed Noto fonts.
#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>
#include <CoreText/CoreText.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

CFStringRef text(const char* utf8) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const uint8_t*>(utf8),
                                   static_cast<CFIndex>(std::strlen(utf8)), kCFStringEncodingUTF8, false);
}

std::string utf8(CFStringRef s) {
    char buffer[256];
    EXPECT_TRUE(CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8));
    return buffer;
}

CTFontRef noto_serif(double size) {
    CFStringRef family = text("Noto Serif");
    CFStringRef name = text("NotoSerif-Regular");
    const void* keys[] = {kCTFontFamilyNameAttribute, kCTFontNameAttribute};
    const void* values[] = {family, name};
    CFDictionaryRef attributes =
        CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CTFontDescriptorRef descriptor = CTFontDescriptorCreateWithAttributes(attributes);
    CTFontRef font = CTFontCreateWithFontDescriptor(descriptor, size, nullptr);
    CFRelease(descriptor);
    CFRelease(attributes);
    CFRelease(name);
    CFRelease(family);
    return font;
}

TEST(CoreFoundationValues, StringsNumbersAndCollections) {
    EXPECT_EQ(text("\xC3\x28"), nullptr) << "invalid UTF-8";
    CFStringRef astral = text("a\xF0\x9F\x98\x80");
    EXPECT_EQ(CFStringGetLength(astral), 3);
    EXPECT_EQ(CFGetTypeID(astral), CFStringGetTypeID());

    double half = 0.5;
    int32_t seven = 7;
    CFNumberRef a = CFNumberCreate(nullptr, kCFNumberFloat64Type, &half);
    CFNumberRef b = CFNumberCreate(nullptr, kCFNumberSInt32Type, &seven);
    int64_t as_integer = 0;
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
    EXPECT_EQ(CFGetRetainCount(b), 2) << "the dictionary holds a reference";
    const void* found = nullptr;
    EXPECT_TRUE(CFDictionaryGetValueIfPresent(dictionary, same_key, &found)) << "keys compare by content";
    EXPECT_EQ(found, b);

    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(array, a);
    CFArrayAppendValue(array, astral);
    EXPECT_EQ(CFArrayGetCount(array), 2);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 1), astral);
    EXPECT_DEATH(CFArrayGetValueAtIndex(array, 2), "index out of bounds");

    for (CFTypeRef object : {(CFTypeRef)array, (CFTypeRef)dictionary, (CFTypeRef)same_key, (CFTypeRef)key, (CFTypeRef)b,
                             (CFTypeRef)a, (CFTypeRef)astral})
        CFRelease(object);
}

TEST(CoreFoundationValues, AttributedStringsKeepAttributesPerRange) {
    CFMutableAttributedStringRef string = CFAttributedStringCreateMutable(nullptr, 0);
    CFStringRef first = text("ab");
    CFStringRef second = text("\xF0\x9F\x98\x80");
    CFAttributedStringReplaceString(string, CFRangeMake(0, 0), first);
    CFAttributedStringReplaceString(string, CFRangeMake(2, 0), second);
    EXPECT_EQ(CFAttributedStringGetLength(string), 4);
    CTFontRef small = noto_serif(10), large = noto_serif(20);
    CFAttributedStringSetAttribute(string, CFRangeMake(0, 2), kCTFontAttributeName, small);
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
    EXPECT_EQ(CTFontGetSize(run_font(1)), 20.0);
    auto emoji_run = static_cast<CTRunRef>(CFArrayGetValueAtIndex(runs, 1));
    CFIndex index = -1;
    CTRunGetStringIndices(emoji_run, CFRangeMake(0, 1), &index);
    EXPECT_EQ(index, 2) << "UTF-16 offsets";
    CGFloat ascent = 0, descent = 0;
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
    EXPECT_NEAR(CTFontGetAscent(font) + CTFontGetDescent(font), 16 * 1.36, 2.0);
    CFRelease(traits);
    CFRelease(postscript);
    CFRelease(font);
}

TEST(CoreGraphicsContexts, GlyphsDrawAtTheTransformAndFill) {
    CTFontRef font = noto_serif(20);
    UniChar i_char = 'I';
    CGGlyph glyph = 0;
    CTFontGetGlyphsForCharacters(font, &i_char, &glyph, 1);
    std::vector<uint8_t> pixels(40 * 40, 0);
    CGColorSpaceRef gray = CGColorSpaceCreateDeviceGray();
    EXPECT_EQ(CGBitmapContextCreate(pixels.data(), 40, 40, 8, 40, gray, kCGImageAlphaPremultipliedLast), nullptr);
    CGContextRef context = CGBitmapContextCreate(pixels.data(), 40, 40, 8, 40, gray, kCGImageAlphaOnly);
    ASSERT_NE(context, nullptr);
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
                EXPECT_LT(row, 30);
                EXPECT_GE(x, 10);
            }
    EXPECT_GT(inked, 20);
    CFRelease(context);
    CFRelease(gray);
    CFRelease(font);
}

}  // namespace
