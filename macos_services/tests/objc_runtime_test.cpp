#include "macos_services/objc_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace macos_services::objc;

// Counts the instances alive of the classes made below: their ivars die with them.
std::atomic<int> alive{0};
struct Tracked final : Ivars {
    int value = 0;
    Tracked() { ++alive; }
    ~Tracked() override { --alive; }
};

// A class "<name>" under NSObject whose init gives a Tracked instance, with a class method
// `make` (alloc + init) and an instance method `value`.
Class make_tracked_class(std::string_view name, Class super = nullptr) {
    Class cls = allocate_class_pair(super ? super : get_class("NSObject"), name);
    EXPECT_NE(cls, nullptr);
    add_method(cls, "init", [](Id self, std::string_view, Args) {
        object_set_ivars(self, std::make_unique<Tracked>());
        return Value(self);
    });
    add_method(cls, "value", [](Id self, std::string_view, Args) {
        return Value(object_ivars<Tracked>(self)->value);
    });
    add_method(cls, "setValue:", [](Id self, std::string_view, Args args) {
        object_ivars<Tracked>(self)->value = static_cast<int>(args[0].as_int());
        return Value();
    });
    add_method(object_get_class(to_id(cls)), "make", [](Id self, std::string_view, Args) {
        return send(send(self, "alloc").as_id(), "init");
    });
    register_class_pair(cls);
    return cls;
}

TEST(ObjcRuntime, ClassesAreFoundByNameOnceRegistered) {
    EXPECT_NE(get_class("NSObject"), nullptr);
    EXPECT_EQ(get_class("NoSuchClass"), nullptr);

    Class cls = allocate_class_pair(get_class("NSObject"), "Lookup");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(get_class("Lookup"), nullptr) << "not visible before registration";
    EXPECT_EQ(allocate_class_pair(get_class("NSObject"), "Lookup"), nullptr) << "name taken";
    register_class_pair(cls);
    EXPECT_EQ(get_class("Lookup"), cls);
    EXPECT_EQ(class_get_name(cls), "Lookup");
    EXPECT_EQ(class_get_superclass(cls), get_class("NSObject"));
    EXPECT_EQ(allocate_class_pair(nullptr, "Rootless"), nullptr);
}

TEST(ObjcRuntime, MessagesFindMethodsAlongTheClassChain) {
    Class base = make_tracked_class("ChainBase");
    Class derived = allocate_class_pair(base, "ChainDerived");
    add_method(derived, "doubled", [](Id self, std::string_view, Args) {
        return Value(send(self, "value").as_int() * 2);
    });
    EXPECT_FALSE(add_method(derived, "doubled", [](Id, std::string_view, Args) { return Value(); }));
    register_class_pair(derived);

    Id o = send(derived, "make").as_id();  // class method inherited through the metaclasses
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(object_get_class(o), derived);
    send(o, "setValue:", 21);
    EXPECT_EQ(send(o, "value").as_int(), 21);
    EXPECT_EQ(send(o, "doubled").as_int(), 42);
    release(o);
}

TEST(ObjcRuntime, MessagesToNilAnswerNothing) {
    EXPECT_EQ(send(Id{nullptr}, "anything").as_id(), nullptr);
    EXPECT_EQ(send(Id{nullptr}, "count").as_int(), 0);
    EXPECT_EQ(send(Id{nullptr}, "with:and:", 1, 2.0).as_double(), 0.0);
    EXPECT_EQ(send(Class{nullptr}, "alloc").as_id(), nullptr);
    EXPECT_EQ(retain(nullptr), nullptr);
    release(nullptr);  // nothing to do
}

TEST(ObjcRuntime, LastReleaseDeallocates) {
    make_tracked_class("Counted");
    int before = alive;
    Id o = send(get_class("Counted"), "make").as_id();
    EXPECT_EQ(alive, before + 1);
    EXPECT_EQ(send(o, "retainCount").as_uint(), 1u);
    EXPECT_EQ(retain(o), o);
    EXPECT_EQ(send(o, "retainCount").as_uint(), 2u);
    release(o);
    EXPECT_EQ(alive, before + 1);
    release(o);
    EXPECT_EQ(alive, before);

    // Classes are never freed.
    Class cls = get_class("Counted");
    release(to_id(cls));
    release(to_id(cls));
    EXPECT_EQ(get_class("Counted"), cls);
}

TEST(ObjcRuntime, RetainedHoldsOneReference) {
    make_tracked_class("Held");
    int before = alive;
    {
        Retained a = Retained::adopt(send(get_class("Held"), "make").as_id());
        Retained b = a;
        EXPECT_EQ(send(a.get(), "retainCount").as_uint(), 2u);
        Retained c = std::move(b);
        EXPECT_FALSE(b);
        EXPECT_EQ(send(c.get(), "retainCount").as_uint(), 2u);
        a = Retained();
        EXPECT_EQ(send(c.get(), "retainCount").as_uint(), 1u);
        EXPECT_EQ(alive, before + 1);
    }
    EXPECT_EQ(alive, before);
}

TEST(ObjcRuntime, AutoreleasedObjectsLiveUntilTheirPoolEnds) {
    make_tracked_class("Pooled");
    int before = alive;
    {
        AutoreleasePool outer;
        Id kept = autorelease(send(get_class("Pooled"), "make").as_id());
        {
            AutoreleasePool inner;
            autorelease(send(get_class("Pooled"), "make").as_id());
            EXPECT_EQ(alive, before + 2);
        }
        EXPECT_EQ(alive, before + 1);
        EXPECT_EQ(send(kept, "value").as_int(), 0);
    }
    EXPECT_EQ(alive, before);

    // Without a scope, a thread's pool is drained when the thread ends.
    std::thread([] { autorelease(send(get_class("Pooled"), "make").as_id()); }).join();
    EXPECT_EQ(alive, before);
}

TEST(ObjcRuntime, CountingIsSafeAcrossThreads) {
    make_tracked_class("Shared");
    int before = alive;
    Id o = send(get_class("Shared"), "make").as_id();
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([o] {
            for (int i = 0; i < 10000; ++i) {
                retain(o);
                release(o);
            }
        });
    threads.clear();
    EXPECT_EQ(send(o, "retainCount").as_uint(), 1u);
    release(o);
    EXPECT_EQ(alive, before);
}

TEST(ObjcRuntimeDeathTest, MisusesAreFatal) {
    make_tracked_class("Strict");
    Id o = send(get_class("Strict"), "make").as_id();
    EXPECT_DEATH(send(o, "frobnicate"), "-\\[Strict frobnicate\\]: unrecognized selector sent to instance 0x");
    EXPECT_DEATH(send(get_class("Strict"), "frobnicate:", 1),
                 "\\+\\[Strict frobnicate:\\]: unrecognized selector sent to class 0x");
    EXPECT_DEATH(send(o, "setValue:"), "wrong number of arguments for selector setValue:");
    EXPECT_DEATH(send(o, "value").as_id(), "message value of the wrong kind");
    release(o);
}

}  // namespace
