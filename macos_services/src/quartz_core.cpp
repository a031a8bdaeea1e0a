// The stand-in's CAMetalLayer and its drawables. A drawable is out from `nextDrawable` until
// it is presented or freed; the layer waits for one of its three when all are out.
#include <QuartzCore/QuartzCore.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "appkit_window_server.hpp"
#include "macos_services/testing/quartz_core.hpp"
#include "metal_internal.hpp"

namespace macos_services::metal {

namespace {

SEL sel(const char* name) { return sel_registerName(name); }
id retain(id object) { return object ? send<id>(object, sel("retain")) : nil; }
void release(id object) {
    if (object)
        send(object, sel("release"));
}

std::atomic<long long> drawable_timeout_ms{1000};

struct Layer : Impl {
    std::mutex mutex;
    std::condition_variable freed;
    id device = nil;  // retained
    MTLPixelFormat pixel_format = MTLPixelFormatBGRA8Unorm;
    bool opaque = false;
    bool presents_with_transaction = false;
    bool allows_next_drawable_timeout = true;
    bool needs_display_on_bounds_change = false;
    NSUInteger maximum_drawable_count = 3;
    NSUInteger autoresizing_mask = 0;
    CGSize drawable_size{0, 0};
    NSUInteger out = 0;  // drawables handed out and not yet presented or freed
    testing::PresentedFrame shown;
    std::vector<id> spare_textures;  // of freed drawables, retained, for the next ones
    ~Layer() override {
        for (id t : spare_textures)
            release(t);
        release(device);
    }
};

// Kept for reuse when its object goes; its texture goes back to the layer, as the layer's
// drawables are a few textures used in turn.
struct Drawable : Impl {
    id layer = nil;    // retained
    id texture = nil;  // retained
    bool out = true;
    ~Drawable() override {
        give_back();
        release(texture);
        release(layer);
    }
    void dispose() noexcept override {
        give_back();
        if (texture) {
            auto& l = impl<Layer>(layer);
            std::lock_guard lock(l.mutex);
            if (l.spare_textures.size() < l.maximum_drawable_count)
                l.spare_textures.push_back(std::exchange(texture, nil));
        }
        release(std::exchange(texture, nil));
        release(std::exchange(layer, nil));
        out = true;
        Recycler<Drawable>::of().give(this);
    }
    void give_back() {
        if (!out)
            return;
        out = false;
        auto& l = impl<Layer>(layer);
        std::lock_guard lock(l.mutex);
        --l.out;
        l.freed.notify_all();
    }
};

id layer_init(id self, SEL) noexcept {
    object_setInstanceVariable(self, "_impl", static_cast<Impl*>(new Layer));
    return self;
}
void layer_set_device(id self, SEL, id device) noexcept {
    auto& l = impl<Layer>(self);
    retain(device);
    release(l.device);
    l.device = device;
}
id layer_device(id self, SEL) noexcept { return impl<Layer>(self).device; }
void layer_set_pixel_format(id self, SEL, MTLPixelFormat f) noexcept {
    if (f != MTLPixelFormatBGRA8Unorm)
        fatal("CAMetalLayer: the stand-in presents BGRA8Unorm only");
    impl<Layer>(self).pixel_format = f;
}
MTLPixelFormat layer_pixel_format(id self, SEL) noexcept { return impl<Layer>(self).pixel_format; }
void layer_set_opaque(id self, SEL, bool v) noexcept { impl<Layer>(self).opaque = v; }
bool layer_is_opaque(id self, SEL) noexcept { return impl<Layer>(self).opaque; }
void layer_set_presents(id self, SEL, bool v) noexcept { impl<Layer>(self).presents_with_transaction = v; }
bool layer_presents(id self, SEL) noexcept { return impl<Layer>(self).presents_with_transaction; }
void layer_set_max_count(id self, SEL, NSUInteger v) noexcept {
    if (v < 2 || v > 3)
        fatal("CAMetalLayer: maximumDrawableCount must be 2 or 3");
    impl<Layer>(self).maximum_drawable_count = v;
}
NSUInteger layer_max_count(id self, SEL) noexcept { return impl<Layer>(self).maximum_drawable_count; }
void layer_set_allows_timeout(id self, SEL, bool v) noexcept { impl<Layer>(self).allows_next_drawable_timeout = v; }
void layer_set_needs_display(id self, SEL, bool v) noexcept { impl<Layer>(self).needs_display_on_bounds_change = v; }
void layer_set_autoresizing(id self, SEL, NSUInteger v) noexcept { impl<Layer>(self).autoresizing_mask = v; }
NSUInteger layer_autoresizing(id self, SEL) noexcept { return impl<Layer>(self).autoresizing_mask; }
void layer_set_drawable_size(id self, SEL, CGSize size) noexcept {
    auto& l = impl<Layer>(self);
    std::lock_guard lock(l.mutex);
    l.drawable_size = size;
}
CGSize layer_drawable_size(id self, SEL) noexcept {
    auto& l = impl<Layer>(self);
    std::lock_guard lock(l.mutex);
    return l.drawable_size;
}

id layer_next_drawable(id self, SEL) noexcept {
    auto& l = impl<Layer>(self);
    CGSize size;
    id texture = nil;
    {
        std::unique_lock lock(l.mutex);
        if (!l.device)
            return nil;
        const auto timeout = std::chrono::milliseconds(drawable_timeout_ms.load());
        if (!l.freed.wait_for(lock, timeout, [&] { return l.out < l.maximum_drawable_count; }))
            return nil;
        size = l.drawable_size;
        if (size.width < 1 || size.height < 1)
            return nil;
        ++l.out;
        // A spare texture of the size serves again; the others are of an older size.
        while (!l.spare_textures.empty() && !texture) {
            id spare = l.spare_textures.back();
            l.spare_textures.pop_back();
            const auto& t = impl<Texture>(spare);
            if (t.width == NSUInteger(size.width) && t.height == NSUInteger(size.height))
                texture = spare;
            else
                release(spare);
        }
    }
    if (!texture) {
        id descriptor = send<id>(reinterpret_cast<id>(objc_getClass("MTLTextureDescriptor")), sel("new"));
        send(descriptor, sel("setWidth:"), NSUInteger(size.width));
        send(descriptor, sel("setHeight:"), NSUInteger(size.height));
        send(descriptor, sel("setPixelFormat:"), MTLPixelFormatBGRA8Unorm);
        send(descriptor, sel("setUsage:"), MTLTextureUsage{MTLTextureUsageRenderTarget});
        send(descriptor, sel("setStorageMode:"), MTLStorageMode{MTLStorageModePrivate});
        texture = send<id>(l.device, sel("newTextureWithDescriptor:"), descriptor);
        release(descriptor);
    }
    auto drawable = Recycler<Drawable>::of().take();
    drawable->layer = retain(self);
    drawable->texture = texture;
    id object = make_object("_CAMetalDrawable", std::move(drawable));
    return send<id>(object, sel("autorelease"));
}

id drawable_texture(id self, SEL) noexcept { return impl<Drawable>(self).texture; }
id drawable_layer(id self, SEL) noexcept { return impl<Drawable>(self).layer; }
void drawable_present(id self, SEL) noexcept {
    auto& d = impl<Drawable>(self);
    if (!d.out)
        return;
    const auto& t = impl<Texture>(d.texture);
    {
        auto& l = impl<Layer>(d.layer);
        std::lock_guard lock(l.mutex);
        l.shown.width = t.width;
        l.shown.height = t.height;
        l.shown.bgra = t.bytes;
        ++l.shown.count;
    }
    d.give_back();
    window_layer_presented(d.layer);
}

void register_classes() {
    Class layer = declare_class("CAMetalLayer");
    add_method(layer, "init", layer_init, "@@:");
    add_method(layer, "setDevice:", layer_set_device, "v@:@");
    add_method(layer, "device", layer_device, "@@:");
    add_method(layer, "setPixelFormat:", layer_set_pixel_format, "v@:Q");
    add_method(layer, "pixelFormat", layer_pixel_format, "Q@:");
    add_method(layer, "setOpaque:", layer_set_opaque, "v@:B");
    add_method(layer, "isOpaque", layer_is_opaque, "B@:");
    add_method(layer, "setPresentsWithTransaction:", layer_set_presents, "v@:B");
    add_method(layer, "presentsWithTransaction", layer_presents, "B@:");
    add_method(layer, "setMaximumDrawableCount:", layer_set_max_count, "v@:Q");
    add_method(layer, "maximumDrawableCount", layer_max_count, "Q@:");
    add_method(layer, "setAllowsNextDrawableTimeout:", layer_set_allows_timeout, "v@:B");
    add_method(layer, "setNeedsDisplayOnBoundsChange:", layer_set_needs_display, "v@:B");
    add_method(layer, "setAutoresizingMask:", layer_set_autoresizing, "v@:Q");
    add_method(layer, "autoresizingMask", layer_autoresizing, "Q@:");
    add_method(layer, "setDrawableSize:", layer_set_drawable_size, "v@:{CGSize=dd}");
    add_method(layer, "drawableSize", layer_drawable_size, "{CGSize=dd}@:");
    add_method(layer, "nextDrawable", layer_next_drawable, "@@:");
    objc_registerClassPair(layer);

    Class drawable = declare_class("_CAMetalDrawable");
    add_method(drawable, "texture", drawable_texture, "@@:");
    add_method(drawable, "layer", drawable_layer, "@@:");
    add_method(drawable, "present", drawable_present, "v@:");
    objc_registerClassPair(drawable);
}

[[maybe_unused]] const bool registered = (register_classes(), true);

}  // namespace

}  // namespace macos_services::metal

namespace macos_services::testing {

PresentedFrame last_presented_frame(id layer) {
    auto& l = metal::impl<metal::Layer>(layer);
    std::lock_guard lock(l.mutex);
    return l.shown;
}

void set_next_drawable_timeout(std::chrono::milliseconds timeout) { metal::drawable_timeout_ms.store(timeout.count()); }

}  // namespace macos_services::testing
