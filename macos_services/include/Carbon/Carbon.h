#pragma once
// Carbon's text input sources and key translation: the current keyboard layout and input
// mode (TISInputSourceRef, released with -release), their properties, and UCKeyTranslate over
// a layout's key-layout data.

#include <CoreFoundation/CoreFoundation.h>
#include <stdint.h>

typedef uint8_t UInt8;
typedef uint16_t UInt16;
typedef uint32_t UInt32;
typedef int32_t OSStatus;
typedef UInt32 OptionBits;
typedef UInt16 UniChar;
typedef unsigned long UniCharCount;

typedef struct __TISInputSource* TISInputSourceRef;
// The bytes of a layout's key-layout data, handed to UCKeyTranslate as they are.
typedef struct UCKeyboardLayout UCKeyboardLayout;

static const OSStatus noErr = 0;
static const OSStatus paramErr = -50;
static const OSStatus kUCOutputBufferTooSmall = -25340;

// Unnamed enumerations of no fixed type, as the SDK declares Carbon's constants.
enum { kUCKeyActionDown = 0, kUCKeyActionUp = 1, kUCKeyActionAutoKey = 2, kUCKeyActionDisplay = 3 };
enum { kUCKeyTranslateNoDeadKeysBit = 0, kUCKeyTranslateNoDeadKeysMask = 1 };

// Carbon modifier bits, shifted right by 8 for UCKeyTranslate's modifier state.
enum {
    cmdKey = 1 << 8,
    shiftKey = 1 << 9,
    alphaLock = 1 << 10,
    optionKey = 1 << 11,
    controlKey = 1 << 12,
};

// Virtual key codes (an NSEvent's keyCode) of keys whose place does not depend on the layout.
enum {
    kVK_Return = 0x24,
    kVK_Tab = 0x30,
    kVK_Delete = 0x33,
    kVK_Escape = 0x35,
    kVK_LeftArrow = 0x7B,
    kVK_RightArrow = 0x7C,
    kVK_DownArrow = 0x7D,
    kVK_UpArrow = 0x7E,
};

#ifdef __cplusplus
extern "C" {
#endif

// Property keys of TISGetInputSourceProperty.
extern const CFStringRef kTISPropertyInputSourceID;
extern const CFStringRef kTISPropertyLocalizedName;
extern const CFStringRef kTISPropertyUnicodeKeyLayoutData;
// The source's kind (one of the kTISType constants) and whether it types ASCII (a CFBooleanRef).
extern const CFStringRef kTISPropertyInputSourceType;
extern const CFStringRef kTISPropertyInputSourceIsASCIICapable;
extern const CFStringRef kTISTypeKeyboardLayout;
extern const CFStringRef kTISTypeKeyboardInputMode;

// The keyboard layout in use (for an input mode, the layout it types with); the caller owns
// one reference. NULL when there is none.
TISInputSourceRef TISCopyCurrentKeyboardLayoutInputSource(void);
// The selected input source itself (a layout or an input mode); the caller owns one reference.
TISInputSourceRef TISCopyCurrentKeyboardInputSource(void);
// A property owned by the source; NULL when the source has none of that key.
void* TISGetInputSourceProperty(TISInputSourceRef source, CFStringRef key);

// The hardware keyboard type, passed on to UCKeyTranslate.
UInt8 LMGetKbdType(void);

// The text of one key under a modifier state (the Carbon modifier bits >> 8). A dead key
// answers no text and a non-zero deadKeyState, which the next key press consumes.
OSStatus UCKeyTranslate(const UCKeyboardLayout* keyLayoutPtr, UInt16 virtualKeyCode, UInt16 keyAction,
                        UInt32 modifierKeyState, UInt32 keyboardType, OptionBits keyTranslateOptions,
                        UInt32* deadKeyState, UniCharCount maxStringLength, UniCharCount* actualStringLength,
                        UniChar unicodeString[]);

#ifdef __cplusplus
}
#endif
