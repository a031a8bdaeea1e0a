#pragma once
// Metal as C++ code reaches it: devices, textures and the rest are objects reached by selector
// through the runtime; this header gives the types, constants and functions beside them.
// The stand-in's device runs everything on the CPU.

#include <Foundation/Foundation.h>

typedef NSUInteger MTLPixelFormat;
enum : MTLPixelFormat {
    MTLPixelFormatInvalid = 0,
    MTLPixelFormatA8Unorm = 1,
    MTLPixelFormatR8Unorm = 10,
    MTLPixelFormatRG8Unorm = 30,
    MTLPixelFormatRGBA8Unorm = 70,
    MTLPixelFormatBGRA8Unorm = 80,
};

typedef NSUInteger MTLTextureUsage;
enum : MTLTextureUsage {
    MTLTextureUsageUnknown = 0,
    MTLTextureUsageShaderRead = 1,
    MTLTextureUsageShaderWrite = 2,
    MTLTextureUsageRenderTarget = 4,
};

typedef NSUInteger MTLStorageMode;
enum : MTLStorageMode {
    MTLStorageModeShared = 0,
    MTLStorageModeManaged = 1,
    MTLStorageModePrivate = 2,
    MTLStorageModeMemoryless = 3,
};

typedef NSUInteger MTLTextureType;
enum : MTLTextureType {
    MTLTextureType2D = 2,
    MTLTextureType2DMultisample = 4,
};

typedef NSUInteger MTLResourceOptions;
enum : MTLResourceOptions {
    MTLResourceCPUCacheModeDefaultCache = 0,
    MTLResourceCPUCacheModeWriteCombined = 1,
    MTLResourceStorageModeShared = 0,
    MTLResourceStorageModeManaged = 16,
    MTLResourceStorageModePrivate = 32,
};

typedef NSInteger MTLGPUFamily;
enum : MTLGPUFamily {
    MTLGPUFamilyApple1 = 1001,
    MTLGPUFamilyMac2 = 2002,
};

typedef NSUInteger MTLLoadAction;
enum : MTLLoadAction { MTLLoadActionDontCare = 0, MTLLoadActionLoad = 1, MTLLoadActionClear = 2 };

typedef NSUInteger MTLStoreAction;
enum : MTLStoreAction { MTLStoreActionDontCare = 0, MTLStoreActionStore = 1, MTLStoreActionMultisampleResolve = 2 };

typedef NSUInteger MTLPrimitiveType;
enum : MTLPrimitiveType { MTLPrimitiveTypeTriangle = 3 };

typedef NSUInteger MTLBlendFactor;
enum : MTLBlendFactor {
    MTLBlendFactorZero = 0,
    MTLBlendFactorOne = 1,
    MTLBlendFactorSourceAlpha = 4,
    MTLBlendFactorOneMinusSourceAlpha = 5,
};

typedef NSUInteger MTLBlendOperation;
enum : MTLBlendOperation { MTLBlendOperationAdd = 0 };

typedef struct {
    double red, green, blue, alpha;
} MTLClearColor;

static inline MTLClearColor MTLClearColorMake(double red, double green, double blue, double alpha) {
    MTLClearColor color = {red, green, blue, alpha};
    return color;
}

typedef struct {
    double originX, originY, width, height, znear, zfar;
} MTLViewport;

typedef struct {
    NSUInteger x, y, z;
} MTLOrigin;

typedef struct {
    NSUInteger width, height, depth;
} MTLSize;

typedef struct {
    MTLOrigin origin;
    MTLSize size;
} MTLRegion;

static inline MTLRegion MTLRegionMake2D(NSUInteger x, NSUInteger y, NSUInteger width, NSUInteger height) {
    MTLRegion region = {{x, y, 0}, {width, height, 1}};
    return region;
}

#ifdef __cplusplus
extern "C" {
#endif

// The system's default device, retained for the caller.
id MTLCreateSystemDefaultDevice(void);
// Every device of the system in an NSArray, retained for the caller.
id MTLCopyAllDevices(void);

#ifdef __cplusplus
}
#endif
