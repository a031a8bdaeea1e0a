#pragma once
// NSPasteboard: named pasteboards (general, find) holding data per type, and a property list
// for the file-names type. Its constants are NSStrings.

#include <objc/runtime.h>

extern "C" {

extern const id NSPasteboardTypeString;  // "public.utf8-plain-text"
extern const id NSPasteboardTypePNG;     // "public.png"
extern const id NSPasteboardTypeTIFF;    // "public.tiff"
extern const id NSFilenamesPboardType;   // a property list: an array of path strings
extern const id NSPasteboardNameGeneral;
extern const id NSPasteboardNameFind;
}
