// The stand-in's CAMetalLayer and its drawables, as the system has them: a pool of at most
// `maximumDrawableCount` textures of the drawable size. A texture is in use while its drawable
// object lives and while it is the layer's shown frame (the last presented); a free one serves
// the next drawable. With every texture in use `nextDrawable` waits for one, up to its timeout.
// A size change frees the free textures and lets the others go as they come back.
#include <QuartzCore/QuartzCore.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "appkit_window_server.hpp"
#include "class_building.hpp"
#include "macos_services/testing/metal_rasterizer.hpp"
#include "macos_services/testing/quartz_core.hpp"
#include "metal_internal.hpp"

namespace macos_services::metal {

namespace {

std::atomic<long long> drawable_timeout_ms{1000};

struct Slot {
    id texture = nil;  // retained
    std::uint64_t size_generation = 0;
    bool out = false;    // its drawable object lives
    bool shown = false;  // the last presented frame
};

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
    CAAutoresizingMask autoresizing_mask = 0;
    CGSize drawable_size{0, 0};
    std::uint64_t size_generation = 0;  // of the drawable size; older textures are let go
    std::vector<Slot> slots;            // never more than maximum_drawable_count
    std::uint64_t presented = 0;        // frames presented so far
    std::size_t waiting = 0;            // callers of nextDrawable waiting for a texture
    std::shared_ptr<FrameChain> chain = std::make_shared<FrameChain>();
    ~Layer() override {
        for (Slot& s : slots)
            release(s.texture);
        release(device);
    }

    Slot* slot_of(id texture) {
        auto it = std::ranges::find(slots, texture, &Slot::texture);
        return it == slots.end() ? nullptr : &*it;
    }
    // Lets go of the textures nothing uses that are of an older size (or all unused ones when
    // `all_free`). Their release waits until the lock is left: `gone` collects them.
    void drop_unused(bool all_free, std::vector<id>& gone) {
        std::erase_if(slots, [&](Slot& s) {
            if (s.out || s.shown || (!all_free && s.size_generation == size_generation))
                return false;
            gone.push_back(s.texture);
            return true;
        });
    }
    bool can_hand_out() const {
        return slots.size() < maximum_drawable_count || std::ranges::any_of(slots, [&](const Slot& s) {
                   return !s.out && !s.shown && s.size_generation == size_generation;
               });
    }
};

void release_all(const std::vector<id>& textures) {
    for (id t : textures)
        release(t);
}

// Kept for reuse when its object goes; its texture goes back to the layer's pool.
struct Drawable : Impl {
    id layer = nil;    // retained
    id texture = nil;  // retained by the layer's slot
    bool presented = false;
    ~Drawable() override { give_back(); }
    void dispose() noexcept override {
        give_back();
        Recycler<Drawable>::of().give(this);
    }
    void give_back() noexcept {
        if (!layer)
            return;
        std::vector<id> gone;
        {
            auto& l = impl<Layer>(layer);
            std::lock_guard lock(l.mutex);
            if (Slot* s = l.slot_of(texture))
                s->out = false;
            l.drop_unused(false, gone);
        }
        impl<Layer>(layer).freed.notify_all();
        release_all(gone);
        texture = nil;
        presented = false;
        release(std::exchange(layer, nil));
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
    auto& l = impl<Layer>(self);
    std::vector<id> gone;
    {
        std::lock_guard lock(l.mutex);
        l.maximum_drawable_count = v;
        // Beyond the new count, free textures go first; the others as they come back.
        while (l.slots.size() > v) {
            auto it = std::ranges::find_if(l.slots, [](const Slot& s) { return !s.out && !s.shown; });
            if (it == l.slots.end())
                break;
            gone.push_back(it->texture);
            l.slots.erase(it);
        }
    }
    release_all(gone);
}
NSUInteger layer_max_count(id self, SEL) noexcept { return impl<Layer>(self).maximum_drawable_count; }
void layer_set_allows_timeout(id self, SEL, bool v) noexcept { impl<Layer>(self).allows_next_drawable_timeout = v; }
void layer_set_needs_display(id self, SEL, bool v) noexcept { impl<Layer>(self).needs_display_on_bounds_change = v; }
void layer_set_autoresizing(id self, SEL, CAAutoresizingMask v) noexcept { impl<Layer>(self).autoresizing_mask = v; }
CAAutoresizingMask layer_autoresizing(id self, SEL) noexcept { return impl<Layer>(self).autoresizing_mask; }
void layer_set_drawable_size(id self, SEL, CGSize size) noexcept {
    auto& l = impl<Layer>(self);
    std::vector<id> gone;
    {
        std::lock_guard lock(l.mutex);
        if (size.width == l.drawable_size.width && size.height == l.drawable_size.height)
            return;
        l.drawable_size = size;
        ++l.size_generation;
        l.drop_unused(true, gone);
    }
    l.freed.notify_all();  // a waiter may now make a texture of the new size
    release_all(gone);
}
CGSize layer_drawable_size(id self, SEL) noexcept {
    auto& l = impl<Layer>(self);
    std::lock_guard lock(l.mutex);
    return l.drawable_size;
}

id new_drawable_texture(id device, CGSize size) {
    id descriptor = send<id>(reinterpret_cast<id>(objc_getClass("MTLTextureDescriptor")), sel_named("new"));
    send(descriptor, sel_named("setWidth:"), NSUInteger(size.width));
    send(descriptor, sel_named("setHeight:"), NSUInteger(size.height));
    send(descriptor, sel_named("setPixelFormat:"), MTLPixelFormatBGRA8Unorm);
    send(descriptor, sel_named("setUsage:"), MTLTextureUsage{MTLTextureUsageRenderTarget});
    send(descriptor, sel_named("setStorageMode:"), MTLStorageMode{MTLStorageModePrivate});
    id texture = send<id>(device, sel_named("newTextureWithDescriptor:"), descriptor);
    release(descriptor);
    return texture;
}

id layer_next_drawable(id self, SEL) noexcept {
    auto& l = impl<Layer>(self);
    id texture = nil;
    {
        std::unique_lock lock(l.mutex);
        if (!l.device)
            return nil;
        const auto timeout = std::chrono::milliseconds(drawable_timeout_ms.load());
        // Every texture in use: wait for one to come back (the system's timeout gives nil).
        ++l.waiting;
        const bool freed = l.freed.wait_for(lock, timeout, [&] { return l.can_hand_out(); });
        --l.waiting;
        if (!freed)
            return nil;
        const CGSize size = l.drawable_size;
        if (size.width < 1 || size.height < 1)
            return nil;
        auto free = std::ranges::find_if(
            l.slots, [&](const Slot& s) { return !s.out && !s.shown && s.size_generation == l.size_generation; });
        if (free != l.slots.end()) {
            free->out = true;
            texture = free->texture;
        } else {
            // Made under the lock, so that the count never passes the maximum.
            texture = new_drawable_texture(l.device, size);
            if (!texture)
                return nil;
            impl<Texture>(texture).chain = l.chain;
            l.slots.push_back({texture, l.size_generation, true, false});
        }
    }
    auto drawable = Recycler<Drawable>::of().take();
    drawable->layer = retain(self);
    drawable->texture = texture;
    id object = make_object("_CAMetalDrawable", std::move(drawable));
    return send<id>(object, sel_named("autorelease"));
}

id drawable_texture(id self, SEL) noexcept { return impl<Drawable>(self).texture; }
id drawable_layer(id self, SEL) noexcept { return impl<Drawable>(self).layer; }
void drawable_present(id self, SEL) noexcept {
    auto& d = impl<Drawable>(self);
    if (d.presented || !d.layer)
        return;
    d.presented = true;
    auto& l = impl<Layer>(d.layer);
    std::vector<id> gone;
    {
        std::lock_guard lock(l.mutex);
        for (Slot& s : l.slots)
            s.shown = s.texture == d.texture;
        ++l.presented;
        l.drop_unused(false, gone);
    }
    l.freed.notify_all();  // the frame shown before is free now, unless its drawable lives
    release_all(gone);
    const Texture& t = impl<Texture>(d.texture);
    window_layer_presented(d.layer,
                           {t.bytes.data(), t.width, t.height, t.version, t.base_version, testing::RASTER_TILE_SIZE,
                            t.changed_tiles.empty() ? nullptr : t.changed_tiles.data()});
}

void register_quartz_core() {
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
    add_method(layer, "setAutoresizingMask:", layer_set_autoresizing, "v@:I");
    add_method(layer, "autoresizingMask", layer_autoresizing, "I@:");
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

[[maybe_unused]] const bool quartz_core_registered = (register_quartz_core(), true);

}  // namespace

}  // namespace macos_services::metal

namespace macos_services::testing {

PresentedFrame last_presented_frame(id layer) {
    auto& l = metal::impl<metal::Layer>(layer);
    std::lock_guard lock(l.mutex);
    PresentedFrame frame;
    frame.count = l.presented;
    auto shown = std::ranges::find_if(l.slots, &metal::Slot::shown);
    if (shown != l.slots.end()) {
        const auto& t = metal::impl<metal::Texture>(shown->texture);
        frame.width = t.width;
        frame.height = t.height;
        frame.bgra = t.bytes;
    }
    return frame;
}

std::size_t layer_drawable_textures(id layer) {
    auto& l = metal::impl<metal::Layer>(layer);
    std::lock_guard lock(l.mutex);
    return l.slots.size();
}

std::size_t next_drawable_waiters(id layer) {
    auto& l = metal::impl<metal::Layer>(layer);
    std::lock_guard lock(l.mutex);
    return l.waiting;
}

void set_next_drawable_timeout(std::chrono::milliseconds timeout) { metal::drawable_timeout_ms.store(timeout.count()); }

}  // namespace macos_services::testing
