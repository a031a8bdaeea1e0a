#pragma once
// Core Text: font descriptors and collections over the installed fonts, fonts with their
// traits, names, metrics and glyphs, lines laid out from attributed strings into glyph runs,
// and glyph drawing into a Core Graphics context.
//
// A font's size is in points; metrics are at that size. A font named "AppleColorEmoji" is the
// colour emoji face. Fonts without a glyph for a character fall back along the font's cascade
// list, then the system's own choice for the character; spaces, punctuation, digits and marks
// stay in the font of the text around them when it has them.
//
// A line is in visual order: its paragraph takes the direction of its first strong character,
// its runs come left to right as the Unicode bidirectional algorithm orders them, each of one
// direction (`CTRunGetStatus`), and a right-to-left run's glyphs come left to right with their
// string indices going backwards.

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>

typedef const struct __CTFont* CTFontRef;
typedef const struct __CTFontDescriptor* CTFontDescriptorRef;
typedef const struct __CTFontCollection* CTFontCollectionRef;
typedef const struct __CTLine* CTLineRef;
typedef const struct __CTRun* CTRunRef;

typedef CF_OPTIONS(uint32_t, CTFontSymbolicTraits) {
    kCTFontItalicTrait = (1 << 0),
    kCTFontBoldTrait = (1 << 1),
    kCTFontMonoSpaceTrait = (1 << 10),
    kCTFontColorGlyphsTrait = (1 << 13),
};

typedef CF_OPTIONS(uint32_t, CTRunStatus) {
    kCTRunStatusNoStatus = 0,
    kCTRunStatusRightToLeft = (1 << 0),
    kCTRunStatusNonMonotonic = (1 << 1),  // string indices not in the run's direction's order
    kCTRunStatusHasNonIdentityMatrix = (1 << 2),
};

typedef CF_ENUM(uint32_t, CTFontOrientation) { kCTFontOrientationDefault = 0, kCTFontOrientationHorizontal = 1 };

extern "C" {

// Attribute and trait keys.
extern const CFStringRef kCTFontAttributeName;
extern const CFStringRef kCTFontFamilyNameAttribute;
extern const CFStringRef kCTFontNameAttribute;
extern const CFStringRef kCTFontURLAttribute;
extern const CFStringRef kCTFontFeatureSettingsAttribute;
extern const CFStringRef kCTFontCascadeListAttribute;
extern const CFStringRef kCTFontTraitsAttribute;
extern const CFStringRef kCTFontOpenTypeFeatureTag;
extern const CFStringRef kCTFontOpenTypeFeatureValue;
extern const CFStringRef kCTFontSymbolicTrait;
extern const CFStringRef kCTFontWidthTrait;
extern const CFStringRef kCTFontWeightTrait;
extern const CFStringRef kCTFontSlantTrait;
extern const CFStringRef kCTFontPostScriptNameKey;
extern const CFStringRef kCTFontFullNameKey;
extern const CFStringRef kCTFontFamilyNameKey;
extern const CFStringRef kCTFontCollectionRemoveDuplicatesOption;

// ---- Collections and descriptors ----
CTFontCollectionRef CTFontCollectionCreateFromAvailableFonts(CFDictionaryRef options);
CFArrayRef CTFontCollectionCreateMatchingFontDescriptors(CTFontCollectionRef collection);
CTFontDescriptorRef CTFontDescriptorCreateWithAttributes(CFDictionaryRef attributes);
// Every installed face the descriptor's family (and name, when given) selects; NULL for none.
CFArrayRef CTFontDescriptorCreateMatchingFontDescriptors(CTFontDescriptorRef descriptor, CFSetRef mandatoryAttributes);
CFTypeRef CTFontDescriptorCopyAttribute(CTFontDescriptorRef descriptor, CFStringRef attribute);
// Descriptors of the faces in font data; NULL when the data holds none.
CFArrayRef CTFontManagerCreateFontDescriptorsFromData(CFDataRef data);

// ---- Fonts ----
CTFontRef CTFontCreateWithFontDescriptor(CTFontDescriptorRef descriptor, CGFloat size, const CGAffineTransform* matrix);
CTFontRef CTFontCreateWithGraphicsFont(CGFontRef graphicsFont, CGFloat size, const CGAffineTransform* matrix,
                                       CTFontDescriptorRef attributes);
// Size 0 keeps the font's size; the descriptor's features and cascade list replace the font's.
CTFontRef CTFontCreateCopyWithAttributes(CTFontRef font, CGFloat size, const CGAffineTransform* matrix,
                                         CTFontDescriptorRef attributes);
CTFontDescriptorRef CTFontCopyFontDescriptor(CTFontRef font);
CFArrayRef CTFontCopyDefaultCascadeListForLanguages(CTFontRef font, CFArrayRef languagePrefList);
CFDictionaryRef CTFontCopyTraits(CTFontRef font);
CTFontSymbolicTraits CTFontGetSymbolicTraits(CTFontRef font);
CFStringRef CTFontCopyName(CTFontRef font, CFStringRef nameKey);
CFStringRef CTFontCopyPostScriptName(CTFontRef font);
CFStringRef CTFontCopyFamilyName(CTFontRef font);
CGFontRef CTFontCopyGraphicsFont(CTFontRef font, CTFontDescriptorRef* attributes);
CGFloat CTFontGetSize(CTFontRef font);
unsigned CTFontGetUnitsPerEm(CTFontRef font);
CFIndex CTFontGetGlyphCount(CTFontRef font);
CGFloat CTFontGetAscent(CTFontRef font);   // positive
CGFloat CTFontGetDescent(CTFontRef font);  // positive below the baseline
CGFloat CTFontGetLeading(CTFontRef font);
CGFloat CTFontGetUnderlinePosition(CTFontRef font);
CGFloat CTFontGetUnderlineThickness(CTFontRef font);
CGFloat CTFontGetCapHeight(CTFontRef font);
CGFloat CTFontGetXHeight(CTFontRef font);
CGRect CTFontGetBoundingBox(CTFontRef font);
// UTF-16 characters to glyphs (0 where the font has none); true when every one has a glyph.
bool CTFontGetGlyphsForCharacters(CTFontRef font, const UniChar* characters, CGGlyph* glyphs, CFIndex count);
double CTFontGetAdvancesForGlyphs(CTFontRef font, CTFontOrientation orientation, const CGGlyph* glyphs,
                                  CGSize* advances, CFIndex count);
// Outline bounds in the font's space (y upward); the union of all is returned.
CGRect CTFontGetBoundingRectsForGlyphs(CTFontRef font, CTFontOrientation orientation, const CGGlyph* glyphs,
                                       CGRect* boundingRects, CFIndex count);
// Draws at the context's current transform with its fill, antialiasing and smoothing.
void CTFontDrawGlyphs(CTFontRef font, const CGGlyph* glyphs, const CGPoint* positions, size_t count,
                      CGContextRef context);

// ---- Lines and runs ----
CTLineRef CTLineCreateWithAttributedString(CFAttributedStringRef string);
CFArrayRef CTLineGetGlyphRuns(CTLineRef line);
double CTLineGetTypographicBounds(CTLineRef line, CGFloat* ascent, CGFloat* descent, CGFloat* leading);
// The caret's x for a UTF-16 index of the string; where a change of direction puts it at two
// places, the primary one is where a character of the paragraph's direction would go and the
// other is in `secondaryOffset` (the same value otherwise). 0 for an index outside the string.
CGFloat CTLineGetOffsetForStringIndex(CTLineRef line, CFIndex charIndex, CGFloat* secondaryOffset);
// The string index of the caret nearest the position's x (hit testing).
CFIndex CTLineGetStringIndexForPosition(CTLineRef line, CGPoint position);
CFDictionaryRef CTRunGetAttributes(CTRunRef run);
CFIndex CTRunGetGlyphCount(CTRunRef run);
CFRange CTRunGetStringRange(CTRunRef run);
CTRunStatus CTRunGetStatus(CTRunRef run);
void CTRunGetGlyphs(CTRunRef run, CFRange range, CGGlyph* buffer);
void CTRunGetPositions(CTRunRef run, CFRange range, CGPoint* buffer);
void CTRunGetStringIndices(CTRunRef run, CFRange range, CFIndex* buffer);
// The run's own arrays, valid as long as the run; NULL when the run cannot give them directly.
const CGGlyph* CTRunGetGlyphsPtr(CTRunRef run);
const CGPoint* CTRunGetPositionsPtr(CTRunRef run);
const CFIndex* CTRunGetStringIndicesPtr(CTRunRef run);
}
