// Noto Serif Regular from the installed fonts, as the Core Text tests ask for it.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <CoreText/CoreText.h>

#include <cstring>

namespace macos_services_tests {

// The caller releases the font.
inline CTFontRef noto_serif(double size) {
    auto text = [](const char* utf8) {
        return CFStringCreateWithBytes(nullptr, reinterpret_cast<const uint8_t*>(utf8),
                                       static_cast<CFIndex>(std::strlen(utf8)), kCFStringEncodingUTF8, false);
    };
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

}  // namespace macos_services_tests
