// Features and fallbacks of a font request, as Core Text font attributes.
#include "lumo_macos/open_type.hpp"

#include <CoreText/CoreText.h>

#include <cstdint>
#include <vector>

namespace lumo_macos::open_type {

namespace {

// The length is passed explicitly, so the view need not be null-terminated. The bytes are decoded
// as UTF-8.
CFHandle<CFStringRef> cf_text(std::string_view text) {
    return CFHandle<CFStringRef>::create(
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const std::uint8_t*>(text.data()),
                                static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

// The vectors are taken by value so callers can pass brace lists. Keys and values must have the
// same length, because only keys.size() is passed. The CFType callbacks make the dictionary retain
// each key and value, so the handles passed in may be released afterwards.
CFHandle<CFDictionaryRef> dictionary(std::vector<const void*> keys, std::vector<const void*> values) {
    return CFHandle<CFDictionaryRef>::create(
        CFDictionaryCreate(kCFAllocatorDefault, keys.data(), values.data(), static_cast<CFIndex>(keys.size()),
                           &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}

CFHandle<CFNumberRef> number(std::int32_t value) {
    return CFHandle<CFNumberRef>::create(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value));
}

CFHandle<CFNumberRef> number(double value) {
    return CFHandle<CFNumberRef>::create(CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &value));
}

CFHandle<CFMutableArrayRef> mutable_array() {
    return CFHandle<CFMutableArrayRef>::create(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
}

// The family descriptors at the face's weight and slant, then the system's cascade entries
// that have a file.
CFHandle<CFMutableArrayRef> cascade_list(CTFontRef font, const lumo::FontFallbacks& fallbacks) {
    CTFontSymbolicTraits symbolic = CTFontGetSymbolicTraits(font);
    auto traits = CFHandle<CFDictionaryRef>::adopt(CTFontCopyTraits(font));
    // If the traits dictionary or its weight entry is missing, the weight stays 0.0.
    double weight = 0.0;
    const void* weight_value = nullptr;
    if (traits && CFDictionaryGetValueIfPresent(traits.get(), kCTFontWeightTrait, &weight_value))
        CFNumberGetValue(static_cast<CFNumberRef>(weight_value), kCFNumberFloat64Type, &weight);
    auto weight_number = number(weight);
    // Slant becomes 1.0 for any face with the italic trait and 0.0 otherwise, so the exact angle
    // is not carried over.
    auto slant_number = number((symbolic & kCTFontItalicTrait) ? 1.0 : 0.0);

    auto cascade = mutable_array();
    // Requested families keep their order and come before the system entries, so they are tried
    // first. Each one asks for the face's weight and slant.
    for (const lumo::SharedText& family : fallbacks.families()) {
        auto name = cf_text(family.view());
        auto family_traits =
            dictionary({kCTFontWeightTrait, kCTFontSlantTrait}, {weight_number.get(), slant_number.get()});
        auto attributes =
            dictionary({kCTFontFamilyNameAttribute, kCTFontTraitsAttribute}, {name.get(), family_traits.get()});
        auto descriptor = CFHandle<CTFontDescriptorRef>::create(CTFontDescriptorCreateWithAttributes(attributes.get()));
        CFArrayAppendValue(cascade.get(), descriptor.get());
    }

    // The system cascade is computed for the user's preferred languages and appended after the
    // requested families.
    auto languages = CFHandle<CFArrayRef>::adopt(CFLocaleCopyPreferredLanguages());
    auto defaults = CFHandle<CFArrayRef>::adopt(CTFontCopyDefaultCascadeListForLanguages(font, languages.get()));
    for (CFIndex i = 0; defaults && i < CFArrayGetCount(defaults.get()); ++i) {
        auto descriptor = static_cast<CTFontDescriptorRef>(CFArrayGetValueAtIndex(defaults.get(), i));
        auto url = CFHandle<CFTypeRef>::adopt(CTFontDescriptorCopyAttribute(descriptor, kCTFontURLAttribute));
        // Entries without a URL attribute are skipped. The system's descriptor is appended as it
        // is, and the array retains it.
        if (url)
            CFArrayAppendValue(cascade.get(), descriptor);
    }
    return cascade;
}

}  // namespace

void apply_features_and_fallbacks(font_loader::Face& face, const lumo::FontFeatures& features,
                                  const std::optional<lumo::FontFallbacks>& fallbacks) {
    // Each feature becomes a {tag, value} dictionary. An empty feature list still puts an empty
    // settings array into the attributes.
    auto settings = mutable_array();
    for (const lumo::FontFeature& feature : features.entries()) {
        auto tag = cf_text(feature.tag.view());
        auto value = number(static_cast<std::int32_t>(feature.value));
        auto setting = dictionary({kCTFontOpenTypeFeatureTag, kCTFontOpenTypeFeatureValue}, {tag.get(), value.get()});
        CFArrayAppendValue(settings.get(), setting.get());
    }
    std::vector<const void*> keys{kCTFontFeatureSettingsAttribute};
    std::vector<const void*> values{settings.get()};
    // This is declared outside the if so the array stays alive until dictionary() below has
    // retained it.
    CFHandle<CFMutableArrayRef> cascade;
    // A missing fallback list, or one with no families, adds no cascade attribute at all.
    if (fallbacks && !fallbacks->families().empty()) {
        cascade = cascade_list(face.native(), *fallbacks);
        keys.push_back(kCTFontCascadeListAttribute);
        values.push_back(cascade.get());
    }
    auto attributes = dictionary(keys, values);
    auto descriptor = CFHandle<CTFontDescriptorRef>::create(CTFontDescriptorCreateWithAttributes(attributes.get()));
    // A size of 0.0 keeps the face's current size. The resulting font replaces the face's native
    // font.
    face.replace_native(
        CFHandle<CTFontRef>::create(CTFontCreateCopyWithAttributes(face.native(), 0.0, nullptr, descriptor.get())));
}

}  // namespace lumo_macos::open_type
