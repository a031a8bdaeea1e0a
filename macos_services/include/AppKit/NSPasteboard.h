#pragma once
// NSPasteboard: named pasteboards (general, find) holding data per type, and a property list
// for the file-names type, read as file URLs (readObjectsForClasses:options: with NSURL's class).
// Its constants are NSStrings.

#include <objc/objc.h>

extern "C" {

extern const id NSPasteboardTypeString;   // "public.utf8-plain-text"
extern const id NSPasteboardTypePNG;      // "public.png"
extern const id NSPasteboardTypeTIFF;     // "public.tiff"
extern const id NSPasteboardTypeFileURL;  // "public.file-url"
// A property list: an array of path strings. Deprecated since macOS 10.14, as the SDK marks it:
// file URLs (NSPasteboardTypeFileURL, NSURL objects) take its place.
extern const id NSFilenamesPboardType
    __attribute__((deprecated("Create multiple pasteboard items with NSPasteboardTypeFileURL instead")));
// readObjectsForClasses:options:'s option: file URLs alone.
extern const id NSPasteboardURLReadingFileURLsOnlyKey;
extern const id NSPasteboardNameGeneral;
extern const id NSPasteboardNameFind;
}
