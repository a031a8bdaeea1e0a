// The stand-in Metal device and its resources: texture descriptors, textures and buffers, all
// in ordinary memory. The device reports unified memory and the Apple families, as a Mac on
// Arm does.
#include <Metal/Metal.h>

#include <atomic>
#include <cstring>

#include "class_building.hpp"
#include "macos_services/testing/metal.hpp"
#include "metal_internal.hpp"

namespace macos_services::metal {

namespace {

// Textures alive now: device_new_texture adds one for each texture it builds, ~Texture takes one
// away, and live_metal_textures reads it. Relaxed ordering is enough because the count orders no
// other memory.
std::atomic<std::size_t> live_textures{0};

// This is the dealloc of every class that declare_class makes. It hands the record to its dispose,
// which deletes it or keeps it for reuse, and then runs NSObject's dealloc. A null _impl, as on an
// object whose record was never set, is passed over.
void impl_dealloc(id self, SEL) noexcept {
    void* value = nullptr;
    object_getInstanceVariable(self, "_impl", &value);
    if (value)
        static_cast<Impl*>(value)->dispose();
    // This must come last: the superclass's dealloc frees the object, and its ivar cannot be read
    // after that.
    send_super(self, objc_getClass("NSObject"), sel_named("dealloc"));
}

// --- MTLTextureDescriptor

id descriptor_init(id self, SEL) noexcept {
    // A fresh descriptor starts from TextureDescriptor's defaults: 2D, RGBA8, 1 by 1, one sample,
    // shader read, managed storage.
    object_setInstanceVariable(self, "_impl", new TextureDescriptor);
    return self;
}

// Expands to a getter and setter pair on one field of the descriptor's record. impl ends the
// process if the receiver holds no TextureDescriptor.
#define DESCRIPTOR_PROPERTY(field, type, getter, setter)                               \
    type getter(id self, SEL) noexcept { return impl<TextureDescriptor>(self).field; } \
    void setter(id self, SEL, type value) noexcept { impl<TextureDescriptor>(self).field = value; }

DESCRIPTOR_PROPERTY(type, MTLTextureType, descriptor_type, descriptor_set_type)
DESCRIPTOR_PROPERTY(pixel_format, MTLPixelFormat, descriptor_pixel_format, descriptor_set_pixel_format)
DESCRIPTOR_PROPERTY(width, NSUInteger, descriptor_width, descriptor_set_width)
DESCRIPTOR_PROPERTY(height, NSUInteger, descriptor_height, descriptor_set_height)
DESCRIPTOR_PROPERTY(sample_count, NSUInteger, descriptor_sample_count, descriptor_set_sample_count)
DESCRIPTOR_PROPERTY(usage, MTLTextureUsage, descriptor_usage, descriptor_set_usage)
DESCRIPTOR_PROPERTY(storage_mode, MTLStorageMode, descriptor_storage_mode, descriptor_set_storage_mode)
#undef DESCRIPTOR_PROPERTY

// --- The device

id the_device() {
    // One device for the process, never freed, as the system's.
    static id device =
        send<id>(send<id>(reinterpret_cast<id>(objc_getClass("_MTLCPUDevice")), sel_named("alloc")), sel_named("init"));
    // The first call allocates and initialises the one _MTLCPUDevice; every later call returns
    // that same object, and callers retain it themselves.
    return device;
}

// Reads the descriptor's values at this moment, so later changes to the descriptor do not touch
// the texture. For example, 256 by 128 BGRA8 with one sample gives 4 bytes per pixel and
// 256·128·1·4 = 131072 zero bytes.
id device_new_texture(id, SEL, id descriptor) noexcept {
    const auto& d = impl<TextureDescriptor>(descriptor);
    const std::uint32_t bpp = bytes_per_pixel(d.pixel_format);
    // What the real device refuses: unknown formats, empty or oversized textures.
    if (bpp == 0 || d.width == 0 || d.height == 0 || d.width > 16384 || d.height > 16384 || d.sample_count == 0)
        return nil;
    // A 2D multisampled texture takes only 2 or 4 samples; every other type needs exactly 1.
    if (d.type == MTLTextureType2DMultisample ? d.sample_count != 4 && d.sample_count != 2 : d.sample_count != 1)
        return nil;
    auto texture = std::make_unique<Texture>();
    texture->type = d.type;
    texture->pixel_format = d.pixel_format;
    texture->width = static_cast<std::uint32_t>(d.width);
    texture->height = static_cast<std::uint32_t>(d.height);
    texture->sample_count = static_cast<std::uint32_t>(d.sample_count);
    texture->bytes_per_pixel = bpp;
    texture->usage = d.usage;
    texture->storage_mode = d.storage_mode;
    // The first factor is a size_t, so the whole product is taken in size_t. The largest accepted
    // texture, 16384·16384·4·4 bytes, fits.
    texture->bytes.assign(std::size_t{texture->width} * texture->height * texture->sample_count * bpp, 0);
    live_textures.fetch_add(1, std::memory_order_relaxed);
    return make_object("_MTLCPUTexture", std::move(texture));
}

// Any length is taken, including 0. The new buffer's bytes start as zeros.
id device_new_buffer(id, SEL, NSUInteger length, MTLResourceOptions options) noexcept {
    auto buffer = std::make_unique<Buffer>();
    buffer->bytes.assign(length, 0);
    buffer->options = options;
    return make_object("_MTLCPUBuffer", std::move(buffer));
}

id device_new_buffer_with_bytes(id self, SEL op, const void* bytes, NSUInteger length,
                                MTLResourceOptions options) noexcept {
    id buffer = device_new_buffer(self, op, length, options);
    // With a length of 0 the copy is skipped, so the bytes pointer is not read.
    if (length)
        std::memcpy(impl<Buffer>(buffer).bytes.data(), bytes, length);
    return buffer;
}

// Of all families, only these two report support.
BOOL device_supports_family(id, SEL, MTLGPUFamily family) noexcept {
    return family == MTLGPUFamilyApple1 || family == MTLGPUFamilyMac2;
}
// One function serves every BOOL property with a fixed answer.
BOOL device_yes(id, SEL) noexcept { return YES; }
BOOL device_no(id, SEL) noexcept { return NO; }

// --- Textures

NSUInteger texture_width(id self, SEL) noexcept { return impl<Texture>(self).width; }
NSUInteger texture_height(id self, SEL) noexcept { return impl<Texture>(self).height; }
MTLPixelFormat texture_pixel_format(id self, SEL) noexcept { return impl<Texture>(self).pixel_format; }
NSUInteger texture_sample_count(id self, SEL) noexcept { return impl<Texture>(self).sample_count; }

// Shared by upload and readback. Multisampled textures refuse both. The region must lie inside the
// texture, at z 0 with depth 1. On a texture 100 wide, origin x 90 with width 10 passes, while
// width 11 is fatal.
void check_region(const Texture& t, const MTLRegion& region, const char* what) {
    if (t.sample_count != 1)
        fatal(std::string("-[MTLTexture ") + what + "]: not allowed on a multisampled texture");
    if (region.origin.x + region.size.width > t.width || region.origin.y + region.size.height > t.height ||
        region.origin.z != 0 || region.size.depth != 1)
        fatal(std::string("-[MTLTexture ") + what + "]: region is outside the texture");
}

void texture_replace_region(id self, SEL, MTLRegion region, NSUInteger level, const void* bytes,
                            NSUInteger bytes_per_row) noexcept {
    auto& t = impl<Texture>(self);
    if (level != 0)
        fatal("-[MTLTexture replaceRegion:mipmapLevel:withBytes:bytesPerRow:]: no such mipmap level");
    check_region(t, region, "replaceRegion:mipmapLevel:withBytes:bytesPerRow:");
    // A row's bytes in the texture's own layout. The caller's rows may be longer than this
    // (padding) but not shorter.
    const std::size_t row_bytes = region.size.width * t.bytes_per_pixel;
    if (bytes_per_row < row_bytes)
        fatal("-[MTLTexture replaceRegion:mipmapLevel:withBytes:bytesPerRow:]: bytesPerRow too small");
    // The copy goes row by row because the region's rows are contiguous in the texture only when
    // it spans the full width. On a texture 64 wide at 4 bytes per pixel with origin (8, 2), row 1
    // lands at ((2+1)·64+8)·4 = 800.
    for (std::size_t row = 0; row < region.size.height; ++row)
        std::memcpy(t.bytes.data() + ((region.origin.y + row) * t.width + region.origin.x) * t.bytes_per_pixel,
                    static_cast<const std::uint8_t*>(bytes) + row * bytes_per_row, row_bytes);
    // A new version marks the content as changed, so tile digests taken for the old version count
    // as stale.
    t.version = next_content_version();
}

void texture_get_bytes(id self, SEL, void* bytes, NSUInteger bytes_per_row, MTLRegion region,
                       NSUInteger level) noexcept {
    auto& t = impl<Texture>(self);
    if (level != 0)
        fatal("-[MTLTexture getBytes:bytesPerRow:fromRegion:mipmapLevel:]: no such mipmap level");
    check_region(t, region, "getBytes:bytesPerRow:fromRegion:mipmapLevel:");
    // Each row is written at the caller's stride bytes_per_row and is row_bytes long. A read
    // leaves the version as it was.
    const std::size_t row_bytes = region.size.width * t.bytes_per_pixel;
    for (std::size_t row = 0; row < region.size.height; ++row)
        std::memcpy(static_cast<std::uint8_t*>(bytes) + row * bytes_per_row,
                    t.bytes.data() + ((region.origin.y + row) * t.width + region.origin.x) * t.bytes_per_pixel,
                    row_bytes);
}

// --- Buffers

void* buffer_contents(id self, SEL) noexcept { return impl<Buffer>(self).bytes.data(); }
NSUInteger buffer_length(id self, SEL) noexcept { return impl<Buffer>(self).bytes.size(); }
// The buffer's bytes already live in ordinary memory, so only the range is checked; nothing is
// copied.
void buffer_did_modify_range(id self, SEL, NSUInteger location, NSUInteger length) noexcept {
    if (location + length > impl<Buffer>(self).bytes.size())
        fatal("-[MTLBuffer didModifyRange:]: range is outside the buffer");
}

// Each class gets its methods before objc_registerClassPair and is registered before any instance
// is made. The drawing classes come last, once the device's classes exist.
void register_metal_device() {
    Class descriptor = declare_class("MTLTextureDescriptor");
    add_method(descriptor, "init", descriptor_init, "@@:");
    add_method(descriptor, "textureType", descriptor_type, "Q@:");
    add_method(descriptor, "setTextureType:", descriptor_set_type, "v@:Q");
    add_method(descriptor, "pixelFormat", descriptor_pixel_format, "Q@:");
    add_method(descriptor, "setPixelFormat:", descriptor_set_pixel_format, "v@:Q");
    add_method(descriptor, "width", descriptor_width, "Q@:");
    add_method(descriptor, "setWidth:", descriptor_set_width, "v@:Q");
    add_method(descriptor, "height", descriptor_height, "Q@:");
    add_method(descriptor, "setHeight:", descriptor_set_height, "v@:Q");
    add_method(descriptor, "sampleCount", descriptor_sample_count, "Q@:");
    add_method(descriptor, "setSampleCount:", descriptor_set_sample_count, "v@:Q");
    add_method(descriptor, "usage", descriptor_usage, "Q@:");
    add_method(descriptor, "setUsage:", descriptor_set_usage, "v@:Q");
    add_method(descriptor, "storageMode", descriptor_storage_mode, "Q@:");
    add_method(descriptor, "setStorageMode:", descriptor_set_storage_mode, "v@:Q");
    objc_registerClassPair(descriptor);

    Class device = declare_class("_MTLCPUDevice");
    add_method(device, "newTextureWithDescriptor:", device_new_texture, "@@:@");
    add_method(device, "newBufferWithLength:options:", device_new_buffer, "@@:QQ");
    add_method(device, "newBufferWithBytes:length:options:", device_new_buffer_with_bytes, "@@:r^vQQ");
    add_method(device, "supportsFamily:", device_supports_family, "B@:q");
    add_method(device, "hasUnifiedMemory", device_yes, "B@:");
    add_method(device, "isRemovable", device_no, "B@:");
    add_method(device, "isLowPower", device_no, "B@:");
    objc_registerClassPair(device);

    Class texture = declare_class("_MTLCPUTexture");
    add_method(texture, "width", texture_width, "Q@:");
    add_method(texture, "height", texture_height, "Q@:");
    add_method(texture, "pixelFormat", texture_pixel_format, "Q@:");
    add_method(texture, "sampleCount", texture_sample_count, "Q@:");
    add_method(texture, "replaceRegion:mipmapLevel:withBytes:bytesPerRow:", texture_replace_region,
               "v@:{?={?=QQQ}{?=QQQ}}Qr^vQ");
    add_method(texture, "getBytes:bytesPerRow:fromRegion:mipmapLevel:", texture_get_bytes, "v@:^vQ{?={?=QQQ}{?=QQQ}}Q");
    objc_registerClassPair(texture);

    Class buffer = declare_class("_MTLCPUBuffer");
    add_method(buffer, "contents", buffer_contents, "^v@:");
    add_method(buffer, "length", buffer_length, "Q@:");
    add_method(buffer, "didModifyRange:", buffer_did_modify_range, "v@:{_NSRange=QQ}");
    objc_registerClassPair(buffer);

    register_render_classes();
}

// Calls register_metal_device during this file's static initialisation, before main. The comma
// expression gives a bool to initialise.
[[maybe_unused]] const bool metal_device_registered = (register_metal_device(), true);

}  // namespace

// A drawable's texture may be its chain's latest frame. The chain does not retain it, so clearing
// the pointer under the chain's mutex keeps latest from pointing at freed memory.
Texture::~Texture() {
    if (chain) {
        std::lock_guard lock(chain->mutex);
        if (chain->latest == this)
            chain->latest = nullptr;
    }
    live_textures.fetch_sub(1, std::memory_order_relaxed);
}

// Versions start at 1, so 0 never names any content. That lets digest_version 0 and base_version 0
// mean that nothing is known yet.
std::uint64_t next_content_version() noexcept {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Any other format gives 0, which device_new_texture treats as a refusal.
std::uint32_t bytes_per_pixel(MTLPixelFormat format) noexcept {
    switch (format) {
        case MTLPixelFormatA8Unorm:
        case MTLPixelFormatR8Unorm:
            return 1;
        case MTLPixelFormatRG8Unorm:
            return 2;
        case MTLPixelFormatRGBA8Unorm:
        case MTLPixelFormatBGRA8Unorm:
            return 4;
        default:
            return 0;
    }
}

// The object is only allocated, not sent init. Ownership of the record moves to the object, whose
// dealloc disposes of it.
id make_object(const char* class_name, std::unique_ptr<Impl> record) {
    id object = send<id>(reinterpret_cast<id>(objc_getClass(class_name)), sel_named("alloc"));
    object_setInstanceVariable(object, "_impl", record.release());
    return object;
}

// objc_allocateClassPair returns Nil when a class of that name already exists, which is fatal
// here. The _impl ivar is pointer-sized with 8-byte alignment (log2 of 3). The caller adds methods
// and then registers the pair.
Class declare_class(const char* name) {
    Class cls = objc_allocateClassPair(objc_getClass("NSObject"), name, 0);
    if (!cls)
        fatal(std::string("class ") + name + " defined twice");
    class_addIvar(cls, "_impl", sizeof(void*), 3, "^v");
    add_method(cls, "dealloc", impl_dealloc, "v@:");
    return cls;
}

}  // namespace macos_services::metal

namespace macos_services::metal {
namespace {
// While this is false, both device lookups report no device. set_metal_devices_available sets it.
std::atomic<bool> devices_available{true};
}  // namespace
}  // namespace macos_services::metal

// Returns an extra retain on the shared device, so the caller owns one reference while the device
// itself stays.
extern "C" id MTLCreateSystemDefaultDevice(void) {
    using namespace macos_services;
    if (!metal::devices_available.load())
        return nil;
    return send<id>(metal::the_device(), sel_registerName("retain"));
}

// Returns a new array from alloc and init, owned by the caller, holding the device or nothing.
extern "C" id MTLCopyAllDevices(void) {
    using namespace macos_services;
    id devices = send<id>(send<id>(reinterpret_cast<id>(objc_getClass("NSMutableArray")), sel_registerName("alloc")),
                          sel_registerName("init"));
    if (metal::devices_available.load())
        send(devices, sel_registerName("addObject:"), metal::the_device());
    return devices;
}

namespace macos_services::testing {

void set_metal_devices_available(bool available) { metal::devices_available.store(available); }

// Counts the textures alive at this moment, as tallied in live_textures.
std::size_t live_metal_textures() { return metal::live_textures.load(std::memory_order_relaxed); }

}  // namespace macos_services::testing
