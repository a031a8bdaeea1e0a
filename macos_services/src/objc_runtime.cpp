// The Objective-C runtime: selectors, classes and their declaration, methods, instance
// variables, objects and their counts, the autorelease pools, and the root class NSObject.
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string_view>

#include "fatal.hpp"
#include "runtime_internal.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace macos_services {

namespace {

// --- Selectors: interned names, in a region of their own so that objc_msgSend can tell a
// selector from an object by its address alone.

constexpr std::size_t SELECTOR_REGION_SIZE = std::size_t{16} << 20;

struct Selectors {
    char* base;
    std::size_t used = 0;
    std::shared_mutex mutex;
    std::unordered_map<std::string_view, SEL> by_name;

    Selectors() {
        void* p = ::mmap(nullptr, SELECTOR_REGION_SIZE, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED)
            fatal("objc: cannot reserve the selector region");
        base = static_cast<char*>(p);
    }
};

Selectors& selectors() {
    static Selectors* s = new Selectors;  // never freed: selectors outlive everything
    return *s;
}

// --- Classes.

struct Registry {
    std::shared_mutex mutex;
    std::unordered_map<std::string_view, Class> registered;
    std::unordered_map<std::string_view, Class> allocated;  // every pair, registered or not
    Class root = nullptr;
    Registry();
};

Registry& registry() {
    // Never destroyed: objects may still be released by threads' pools during exit.
    static Registry* r = new Registry;
    return *r;
}

Class new_class(std::string_view name, bool meta) {
    auto* c = new objc_class;  // never freed, as in the system's runtime
    c->name = std::string(name);
    c->meta = meta;
    return c;
}

bool is_class(id object) { return object->isa->meta; }

std::string hex_address(const void* p) {
    char buf[2 + 16 + 1];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

const objc_method* find_method_locked(Class cls, SEL op) {
    for (Class c = cls; c; c = c->superclass)
        if (auto it = c->methods.find(op); it != c->methods.end())
            return it->second.get();
    return nullptr;
}

const objc_ivar* find_ivar_locked(Class cls, std::string_view name) {
    for (Class c = cls; c; c = c->superclass)
        for (const auto& v : c->ivars)
            if (v->name == name)
                return v.get();
    return nullptr;
}

// A type encoding without its frame offsets and argument qualifiers, for comparison.
std::string bare_types(std::string_view types) {
    std::string out;
    for (char c : types)
        if (!(c >= '0' && c <= '9') && std::string_view("rnNoORV").find(c) == std::string_view::npos)
            out.push_back(c);
    return out;
}

std::size_t align_up(std::size_t n, std::size_t alignment) { return (n + alignment - 1) / alignment * alignment; }

// --- Instances: each is preceded by a header of its own, and those made without extra bytes go
// back to a free list of their class when disposed, as the system's allocator keeps freed blocks
// of a size at hand: the objects a frame makes and lets go (a command buffer, its encoder, the
// pass descriptor, the drawable) then reuse their memory rather than the allocator's. A class
// keeps at most KEPT_INSTANCES; under AddressSanitizer a kept instance is poisoned, so that a
// message to it is still caught.

constexpr std::size_t KEPT_INSTANCES = 16;

struct alignas(16) InstanceHeader {
    std::size_t extra_bytes;
    InstanceHeader* next_kept;  // in the class's free list
};
static_assert(sizeof(InstanceHeader) == 16);

// Guards every class's free list.
std::mutex& kept_instances_mutex() {
    static auto* mutex = new std::mutex;  // never freed: objects may go during exit
    return *mutex;
}

#if defined(__SANITIZE_ADDRESS__)
void poison(void* address, std::size_t size) { ASAN_POISON_MEMORY_REGION(address, size); }
void unpoison(void* address, std::size_t size) { ASAN_UNPOISON_MEMORY_REGION(address, size); }
#else
void poison(void*, std::size_t) {}
void unpoison(void*, std::size_t) {}
#endif

// Zeroed memory for an instance of `cls` with `extra_bytes` after its variables.
void* take_instance(Class cls, std::size_t extra_bytes) {
    const std::size_t size = align_up(cls->instance_size, 16) + extra_bytes;
    if (extra_bytes == 0) {
        std::unique_lock lock(kept_instances_mutex());
        if (auto* header = static_cast<InstanceHeader*>(cls->kept_instances)) {
            cls->kept_instances = header->next_kept;
            --cls->kept_count;
            lock.unlock();
            void* object = header + 1;
            unpoison(object, size);
            std::memset(object, 0, size);
            return object;
        }
    }
    void* memory = std::calloc(1, sizeof(InstanceHeader) + size);
    if (!memory)
        return nullptr;
    auto* header = static_cast<InstanceHeader*>(memory);
    header->extra_bytes = extra_bytes;
    return header + 1;
}

void give_instance(id object) noexcept {
    auto* header = reinterpret_cast<InstanceHeader*>(object) - 1;
    Class cls = object->isa;
    // A class's size is fixed once it is registered.
    if (header->extra_bytes == 0 && cls->registered) {
        std::lock_guard lock(kept_instances_mutex());
        if (cls->kept_count < KEPT_INSTANCES) {
            header->next_kept = static_cast<InstanceHeader*>(cls->kept_instances);
            cls->kept_instances = header;
            ++cls->kept_count;
            poison(object, align_up(cls->instance_size, 16));
            return;
        }
    }
    std::free(header);
}

// --- Autorelease pools: one stack per thread; a pool is a mark in it.

struct ThreadPool {
    std::vector<id> objects;
    void drain_to(std::size_t mark) {
        // A dealloc may autorelease again: loop until back at the mark.
        while (objects.size() > mark) {
            id o = objects.back();
            objects.pop_back();
            send(o, sel_registerName("release"));
        }
    }
    ~ThreadPool() { drain_to(0); }
};
thread_local ThreadPool thread_pool;

// --- NSObject, the root of every class.

id nsobject_alloc(id self, SEL) noexcept { return class_createInstance(reinterpret_cast<Class>(self), 0); }

// Selectors are registered once and never move: the hot messages keep theirs.
id nsobject_new(id self, SEL) noexcept {
    static const SEL ALLOC = sel_registerName("alloc");
    static const SEL INIT = sel_registerName("init");
    id o = send<id>(self, ALLOC);
    return send<id>(o, INIT);
}

id nsobject_init(id self, SEL) noexcept { return self; }

id nsobject_retain(id self, SEL) noexcept {
    if (!is_class(self))
        self->retain_count.fetch_add(1, std::memory_order_relaxed);
    return self;
}

void nsobject_release(id self, SEL) noexcept {
    if (is_class(self))
        return;
    std::uintptr_t before = self->retain_count.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 0)
        fatal("-[" + self->isa->name + " release]: message sent to deallocated instance " + hex_address(self));
    static const SEL DEALLOC = sel_registerName("dealloc");
    if (before == 1)
        send(self, DEALLOC);
}

id nsobject_autorelease(id self, SEL) noexcept { return autorelease(self); }

void nsobject_dealloc(id self, SEL) noexcept {
    if (!is_class(self))
        object_dispose(self);
}

unsigned long nsobject_retain_count(id self, SEL) noexcept {
    return is_class(self) ? ~0UL : self->retain_count.load(std::memory_order_relaxed);
}

BOOL nsobject_is_equal(id self, SEL, id other) noexcept { return self == other; }

unsigned long nsobject_hash(id self, SEL) noexcept { return reinterpret_cast<std::uintptr_t>(self); }

template <class F>
void add_root_method(Class cls, const char* name, F* f, const char* types) {
    cls->methods.emplace(sel_registerName(name), std::make_unique<objc_method>(objc_method{
                                                     sel_registerName(name), reinterpret_cast<IMP>(f), types}));
}

Registry::Registry() {
    root = new_class("NSObject", false);
    Class root_meta = new_class("NSObject", true);
    root->isa = root_meta;
    root_meta->isa = root_meta;
    root_meta->superclass = root;  // so classes answer the instance methods of NSObject
    add_root_method(root_meta, "alloc", nsobject_alloc, "@@:");
    add_root_method(root_meta, "new", nsobject_new, "@@:");
    add_root_method(root, "init", nsobject_init, "@@:");
    add_root_method(root, "retain", nsobject_retain, "@@:");
    add_root_method(root, "release", nsobject_release, "v@:");
    add_root_method(root, "autorelease", nsobject_autorelease, "@@:");
    add_root_method(root, "dealloc", nsobject_dealloc, "v@:");
    add_root_method(root, "retainCount", nsobject_retain_count, "Q@:");
    add_root_method(root, "isEqual:", nsobject_is_equal, "B@:@");
    add_root_method(root, "hash", nsobject_hash, "Q@:");
    root->registered = true;
    registered.emplace(root->name, root);
    allocated.emplace(root->name, root);
}

}  // namespace

bool is_selector(const void* p) noexcept {
    auto& s = selectors();
    auto* c = static_cast<const char*>(p);
    return c >= s.base && c < s.base + SELECTOR_REGION_SIZE;
}

namespace {

// Methods are only ever added, never removed or replaced: a lookup stays right until a class
// gains a method, which raises the generation. Each thread keeps the answers it found, so a
// message costs no lock once warm (a glyph drawn makes and drops several objects).
std::atomic<std::uint64_t> method_generation{0};

struct MethodCache {
    static constexpr std::size_t SIZE = 256;
    struct Entry {
        Class cls;
        SEL op;
        IMP imp;
    };
    std::uint64_t generation;
    Entry entries[SIZE];
};
thread_local MethodCache method_cache{};

}  // namespace

IMP find_method(Class cls, SEL op) noexcept {
    MethodCache& cache = method_cache;
    const std::uint64_t generation = method_generation.load(std::memory_order_acquire);
    if (cache.generation != generation) {
        std::memset(cache.entries, 0, sizeof cache.entries);
        cache.generation = generation;
    }
    const auto key = reinterpret_cast<std::uintptr_t>(cls) ^ (reinterpret_cast<std::uintptr_t>(op) >> 3);
    MethodCache::Entry& entry = cache.entries[(key ^ (key >> 9)) % MethodCache::SIZE];
    if (entry.cls == cls && entry.op == op && cls)
        return entry.imp;
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    const objc_method* m = find_method_locked(cls, op);
    if (!m)
        return nullptr;
    entry = {cls, op, m->imp};
    return m->imp;
}

void unrecognized_selector(id receiver, SEL op) noexcept {
    bool cls = is_class(receiver);
    std::string message = cls ? "+[" + reinterpret_cast<Class>(receiver)->name : "-[" + receiver->isa->name;
    message += std::string(" ") + sel_getName(op) + "]: unrecognized selector sent to ";
    message += cls ? "class " : "instance ";
    fatal(message + hex_address(receiver));
}

void* autorelease_pool_push() noexcept {
    // The mark plus one, so that no pool is a null token.
    return reinterpret_cast<void*>(thread_pool.objects.size() + 1);
}

void autorelease_pool_pop(void* token) noexcept {
    auto mark = reinterpret_cast<std::size_t>(token);
    if (mark == 0 || mark - 1 > thread_pool.objects.size())
        fatal("objc: autorelease pool popped out of order");
    thread_pool.drain_to(mark - 1);
}

id autorelease(id object) noexcept {
    if (object && !is_class(object))
        thread_pool.objects.push_back(object);
    return object;
}

}  // namespace macos_services

using namespace macos_services;

extern "C" {

SEL sel_registerName(const char* name) {
    auto& s = selectors();
    std::string_view key(name);
    {
        std::shared_lock lock(s.mutex);
        if (auto it = s.by_name.find(key); it != s.by_name.end())
            return it->second;
    }
    std::unique_lock lock(s.mutex);
    if (auto it = s.by_name.find(key); it != s.by_name.end())
        return it->second;
    if (s.used + key.size() + 1 > SELECTOR_REGION_SIZE)
        fatal("objc: too many selectors");
    char* stored = s.base + s.used;
    std::memcpy(stored, key.data(), key.size());
    stored[key.size()] = '\0';
    s.used += key.size() + 1;
    auto sel = reinterpret_cast<SEL>(stored);
    s.by_name.emplace(std::string_view(stored, key.size()), sel);
    return sel;
}

const char* sel_getName(SEL sel) { return sel ? reinterpret_cast<const char*>(sel) : "<null selector>"; }

BOOL sel_isEqual(SEL lhs, SEL rhs) { return lhs == rhs; }

Class objc_getClass(const char* name) {
    if (!name)
        return nullptr;
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    auto it = r.registered.find(name);
    return it == r.registered.end() ? nullptr : it->second;
}

Class objc_getMetaClass(const char* name) {
    Class cls = objc_getClass(name);
    return cls ? cls->isa : nullptr;
}

Class objc_allocateClassPair(Class superclass, const char* name, size_t extraBytes) {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    if (!superclass || !name || superclass->meta || !superclass->registered || r.allocated.contains(name))
        return nullptr;
    Class cls = new_class(name, false);
    Class meta = new_class(name, true);
    (void)extraBytes;  // class objects carry no extra storage here
    cls->isa = meta;
    cls->superclass = superclass;
    cls->instance_size = superclass->instance_size;
    meta->isa = r.root->isa;
    meta->superclass = superclass->isa;
    r.allocated.emplace(cls->name, cls);
    return cls;
}

void objc_registerClassPair(Class cls) {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    if (!cls || cls->meta || cls->registered)
        fatal("objc_registerClassPair: not a class pair waiting for registration");
    cls->registered = true;
    r.registered.emplace(cls->name, cls);
}

const char* class_getName(Class cls) { return cls ? cls->name.c_str() : "nil"; }

Class class_getSuperclass(Class cls) { return cls ? cls->superclass : nullptr; }

BOOL class_isMetaClass(Class cls) { return cls && cls->meta; }

size_t class_getInstanceSize(Class cls) { return cls ? cls->instance_size : 0; }

BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types) {
    if (!cls || !name || !imp)
        return NO;
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    if (cls->methods.contains(name))
        return NO;
    if (const objc_method* inherited = find_method_locked(cls->superclass, name);
        inherited && types && !inherited->types.empty() && bare_types(types) != bare_types(inherited->types))
        fatal(std::string(cls->meta ? "+[" : "-[") + cls->name + " " + sel_getName(name) + "]: types \"" + types +
              "\" differ from the inherited \"" + inherited->types + "\"");
    cls->methods.emplace(name, std::make_unique<objc_method>(objc_method{name, imp, types ? types : ""}));
    method_generation.fetch_add(1, std::memory_order_release);
    return YES;
}

Method class_getInstanceMethod(Class cls, SEL name) {
    if (!cls || !name)
        return nullptr;
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    return const_cast<objc_method*>(find_method_locked(cls, name));
}

Method class_getClassMethod(Class cls, SEL name) { return cls ? class_getInstanceMethod(cls->isa, name) : nullptr; }

BOOL class_respondsToSelector(Class cls, SEL sel) { return class_getInstanceMethod(cls, sel) != nullptr; }

SEL method_getName(Method m) { return m ? m->name : nullptr; }

IMP method_getImplementation(Method m) { return m ? m->imp : nullptr; }

const char* method_getTypeEncoding(Method m) { return m ? m->types.c_str() : nullptr; }

BOOL class_addIvar(Class cls, const char* name, size_t size, uint8_t alignment, const char* types) {
    if (!cls || !name || cls->meta || alignment > 12)
        return NO;
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    if (cls->registered || find_ivar_locked(cls, name))
        return NO;
    std::size_t offset = align_up(cls->instance_size, std::size_t{1} << alignment);
    cls->ivars.push_back(
        std::make_unique<objc_ivar>(objc_ivar{name, types ? types : "", static_cast<std::ptrdiff_t>(offset)}));
    cls->instance_size = offset + size;
    return YES;
}

Ivar class_getInstanceVariable(Class cls, const char* name) {
    if (!cls || !name)
        return nullptr;
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    return const_cast<objc_ivar*>(find_ivar_locked(cls, name));
}

const char* ivar_getName(Ivar v) { return v ? v->name.c_str() : nullptr; }

const char* ivar_getTypeEncoding(Ivar v) { return v ? v->types.c_str() : nullptr; }

ptrdiff_t ivar_getOffset(Ivar v) { return v ? v->offset : 0; }

id class_createInstance(Class cls, size_t extraBytes) {
    if (!cls)
        return nullptr;
    void* memory = take_instance(cls, extraBytes);
    if (!memory)
        fatal("objc: out of memory for an instance of " + cls->name);
    return new (memory) objc_object{cls, 1};
}

id object_dispose(id object) {
    if (object)
        give_instance(object);  // the object's header is trivially destructible
    return nullptr;
}

Class object_getClass(id object) { return object ? object->isa : nullptr; }

const char* object_getClassName(id object) { return class_getName(object_getClass(object)); }

void* object_getIndexedIvars(id object) {
    return object ? reinterpret_cast<char*>(object) + align_up(object->isa->instance_size, 16) : nullptr;
}

Ivar object_getInstanceVariable(id object, const char* name, void** outValue) {
    Ivar v = object ? class_getInstanceVariable(object->isa, name) : nullptr;
    if (v && outValue)
        std::memcpy(outValue, reinterpret_cast<char*>(object) + v->offset, sizeof(void*));
    return v;
}

Ivar object_setInstanceVariable(id object, const char* name, void* value) {
    Ivar v = object ? class_getInstanceVariable(object->isa, name) : nullptr;
    if (v)
        std::memcpy(reinterpret_cast<char*>(object) + v->offset, &value, sizeof(void*));
    return v;
}

id object_getIvar(id object, Ivar ivar) {
    void* value = nullptr;
    if (object && ivar)
        std::memcpy(&value, reinterpret_cast<char*>(object) + ivar->offset, sizeof value);
    return static_cast<id>(value);
}

void object_setIvar(id object, Ivar ivar, id value) {
    if (object && ivar)
        std::memcpy(reinterpret_cast<char*>(object) + ivar->offset, &value, sizeof value);
}

}  // extern "C"
