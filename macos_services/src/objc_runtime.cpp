#include "macos_services/objc_runtime.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "fatal.hpp"

namespace macos_services::objc {

struct Object {
    virtual ~Object() = default;
    ClassObject* isa = nullptr;
    std::atomic<std::uint64_t> count{1};
    bool is_class = false;  // classes live as long as the process and ignore counting
    std::unique_ptr<Ivars> ivars;
};

namespace {

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using MethodTable = std::unordered_map<std::string, Imp, NameHash, std::equal_to<>>;

}  // namespace

struct ClassObject final : Object {
    std::string name;
    ClassObject* superclass = nullptr;
    bool is_meta = false;
    // Node-based: a found method stays where it is while others are added, so it is called
    // without the registry lock held.
    MethodTable methods;
};

namespace {

struct Registry {
    std::shared_mutex mutex;
    std::unordered_map<std::string, ClassObject*, NameHash, std::equal_to<>> registered;
    std::unordered_map<std::string, ClassObject*, NameHash, std::equal_to<>> allocated;
    std::vector<std::unique_ptr<ClassObject>> classes;  // never freed, as in the real runtime
    ClassObject* root = nullptr;
    ClassObject* root_meta = nullptr;

    Registry();
    ClassObject* new_class(std::string_view name, bool meta) {
        auto& c = classes.emplace_back(std::make_unique<ClassObject>());
        c->name = std::string(name);
        c->is_meta = meta;
        c->is_class = true;
        return c.get();
    }
};

Registry& registry() {
    // Never destroyed: objects may still be released by threads' pools during exit.
    static Registry* r = new Registry;
    return *r;
}

ClassObject* as_class(Id receiver) {
    return receiver->is_class ? static_cast<ClassObject*>(receiver) : nullptr;
}

std::string hex_address(const void* p) {
    char buf[2 + 16 + 1];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

// Each thread's autorelease pool; AutoreleasePool scopes are marks in it.
struct ThreadPool {
    std::vector<Id> objects;
    void drain_to(std::size_t mark) {
        // A dealloc may autorelease again: loop until back at the mark.
        while (objects.size() > mark) {
            Id o = objects.back();
            objects.pop_back();
            release(o);
        }
    }
    ~ThreadPool() { drain_to(0); }
};
thread_local ThreadPool thread_pool;

// NSObject, the root of every class.
Registry::Registry() {
    root = new_class("NSObject", false);
    root_meta = new_class("NSObject", true);
    root->isa = root_meta;
    root_meta->isa = root_meta;
    root_meta->superclass = root;  // so classes answer the instance methods of NSObject
    root_meta->methods.emplace("alloc", [](Id self, std::string_view, Args) -> Value {
        auto* o = new Object;
        o->isa = static_cast<ClassObject*>(self);
        return Value(o);
    });
    root->methods.emplace("init", [](Id self, std::string_view, Args) { return Value(self); });
    root->methods.emplace("retain", [](Id self, std::string_view, Args) {
        if (!self->is_class)
            self->count.fetch_add(1, std::memory_order_relaxed);
        return Value(self);
    });
    root->methods.emplace("release", [](Id self, std::string_view, Args) {
        if (self->is_class)
            return Value();
        std::uint64_t before = self->count.fetch_sub(1, std::memory_order_acq_rel);
        if (before == 0)
            fatal("-[" + std::string(self->isa->name) + " release]: message sent to deallocated instance " +
                  hex_address(self));
        if (before == 1)
            send(self, "dealloc");
        return Value();
    });
    root->methods.emplace("autorelease", [](Id self, std::string_view, Args) {
        if (!self->is_class)
            thread_pool.objects.push_back(self);
        return Value(self);
    });
    root->methods.emplace("dealloc", [](Id self, std::string_view, Args) {
        if (!self->is_class)
            delete self;
        return Value();
    });
    root->methods.emplace("retainCount", [](Id self, std::string_view, Args) {
        return Value(self->is_class ? UINT64_MAX : self->count.load(std::memory_order_relaxed));
    });
    registered.emplace("NSObject", root);
    allocated.emplace("NSObject", root);
}

[[noreturn]] void wrong_kind() { fatal("message value of the wrong kind"); }

}  // namespace

Id to_id(Class cls) { return cls; }

Id Value::as_id() const {
    if (std::holds_alternative<std::monostate>(v_))
        return nullptr;
    if (auto* p = std::get_if<Id>(&v_))
        return *p;
    wrong_kind();
}

std::int64_t Value::as_int() const {
    if (std::holds_alternative<std::monostate>(v_))
        return 0;
    if (auto* p = std::get_if<std::int64_t>(&v_))
        return *p;
    wrong_kind();
}

double Value::as_double() const {
    if (std::holds_alternative<std::monostate>(v_))
        return 0.0;
    if (auto* p = std::get_if<double>(&v_))
        return *p;
    wrong_kind();
}

const void* Value::as_pointer() const {
    if (std::holds_alternative<std::monostate>(v_))
        return nullptr;
    if (auto* p = std::get_if<const void*>(&v_))
        return *p;
    wrong_kind();
}

Class get_class(std::string_view name) {
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    auto it = r.registered.find(name);
    return it == r.registered.end() ? nullptr : it->second;
}

Class object_get_class(Id object) { return object ? object->isa : nullptr; }

std::string_view class_get_name(Class cls) { return cls ? std::string_view(cls->name) : "nil"; }

Class class_get_superclass(Class cls) { return cls ? cls->superclass : nullptr; }

Class allocate_class_pair(Class superclass, std::string_view name) {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    if (!superclass || superclass->is_meta || !r.registered.contains(superclass->name) ||
        r.allocated.contains(name))
        return nullptr;
    ClassObject* cls = r.new_class(name, false);
    ClassObject* meta = r.new_class(name, true);
    cls->isa = meta;
    cls->superclass = superclass;
    meta->isa = r.root_meta;
    meta->superclass = superclass->isa;
    r.allocated.emplace(std::string(name), cls);
    return cls;
}

bool add_method(Class cls, std::string_view selector, Imp imp) {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    return cls->methods.try_emplace(std::string(selector), std::move(imp)).second;
}

void register_class_pair(Class cls) {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    r.registered.emplace(cls->name, cls);
}

void object_set_ivars(Id object, std::unique_ptr<Ivars> ivars) { object->ivars = std::move(ivars); }

Ivars* object_get_ivars(Id object) { return object ? object->ivars.get() : nullptr; }

Value send_values(Id receiver, std::string_view selector, Args args) {
    if (!receiver)
        return Value();
    if (static_cast<std::size_t>(std::ranges::count(selector, ':')) != args.size())
        fatal("wrong number of arguments for selector " + std::string(selector));
    const Imp* imp = nullptr;
    {
        auto& r = registry();
        std::shared_lock lock(r.mutex);
        for (ClassObject* c = receiver->isa; c && !imp; c = c->superclass) {
            auto it = c->methods.find(selector);
            if (it != c->methods.end())
                imp = &it->second;
        }
    }
    if (!imp) {
        ClassObject* cls = as_class(receiver);
        std::string message = cls ? "+[" + cls->name : "-[" + receiver->isa->name;
        message += " " + std::string(selector) + "]: unrecognized selector sent to ";
        message += cls ? "class " : "instance ";
        fatal(message + hex_address(receiver));
    }
    return (*imp)(receiver, selector, args);
}

Id retain(Id object) { return send(object, "retain").as_id(); }

void release(Id object) { send(object, "release"); }

Id autorelease(Id object) { return send(object, "autorelease").as_id(); }

AutoreleasePool::AutoreleasePool() : mark_(thread_pool.objects.size()) {}

AutoreleasePool::~AutoreleasePool() { thread_pool.drain_to(mark_); }

}  // namespace macos_services::objc
