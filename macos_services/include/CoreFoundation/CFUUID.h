/*
 * A UUID object, read out through CFUUIDGetUUIDBytes as sixteen bytes returned by value.
 */
#pragma once
// UUIDs, as their sixteen bytes.

#include <CoreFoundation/CFBase.h>

typedef const struct __CFUUID* CFUUIDRef;

// Sixteen one-byte fields, byte0 first, so no padding.
typedef struct {
    uint8_t byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7;
    uint8_t byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15;
} CFUUIDBytes;

extern "C" {

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid);
}
