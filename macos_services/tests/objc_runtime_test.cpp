/*
 * Checks the Objective-C runtime through its C interface: typed sends through objc_msgSend,
 * classes built at run time, super sends, reference counting with dealloc, autorelease pools and
 * instance variables. `msg` gives each send the exact C signature of the method it reaches, and
 * `add` attaches plain C++ functions as method bodies. The "Calc" and "Counted" classes have fixed
 * names, so they are built on first use and fetched by name afterwards, across tests and repeated
 * runs; every other class takes a fresh name from name_not_taken. The shared `alive` counter rises
 * in Counted's init and falls in its dealloc, so tests compare it with the value read at their
 * start, never with zero.
 */
#include <Foundation/Foundation.h>
#include <Metal/Metal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "names_not_taken.hpp"

namespace {

// [receiver selector...] typed as the method is: the cast every caller of objc_msgSend makes.
template <class R = void, class Receiver, class... A>
R msg(Receiver receiver, const char* selector, A... args) {
    // Without the cast, the arguments would be passed by variadic rules (a float promoted to
    // double, for one), not as the method receives them. Selectors come from sel_registerName each
    // time, which gives one SEL for equal strings.
    return reinterpret_cast<R (*)(Receiver, SEL, A...)>(objc_msgSend)(receiver, sel_registerName(selector), args...);
}

// The noexcept pointer type keeps throwing functions out of method bodies. The result is
// class_addMethod's: false when the class already has a method for the selector.
template <class R, class... A>
bool add(Class cls, const char* selector, R (*imp)(A...) noexcept, const char* types) {
    return class_addMethod(cls, sel_registerName(selector), reinterpret_cast<IMP>(imp), types);
}

// A class's class methods live on its metaclass, which is the class object's own class.
Class metaclass(Class cls) { return object_getClass(reinterpret_cast<id>(cls)); }

struct Point {
    double x, y;
};
struct Pair {
    long first, second;
};
struct Rect {  // 32 bytes: returned through memory on x86-64, in registers on arm64
    double x, y, width, height;
};

// --- "Calc": one method per way of passing arguments and results.

long sum_longs(id, SEL, long a, long b, long c, long d, long e, long f, long g, long h) noexcept {
    // Each argument is weighted by its own power of ten, so 1 to 8 gives 87654321 and an argument
    // that arrives in the wrong place shows up as a wrong digit.
    return a + 10 * b + 100 * c + 1000 * d + 10000 * e + 100000 * f + 1000000 * g + 10000000 * h;
}
double weigh(id, SEL, double a, double b, double c, double d, double e, double f, double g, double h, double i,
             double j, int k, float l) noexcept {
    // With ten 1.0s, k = 1 and l = 0.5 the result is 55 + 11 + 6 = 72, the value the test expects.
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h + 9 * i + 10 * j + 11 * k + 12 * l;
}
// The result points into the caller's text, just past its first space; text without a space is not
// handled.
const char* second_word(id, SEL, const char* text) noexcept { return std::strchr(text, ' ') + 1; }
Point offset(id, SEL, Point p, double d) noexcept { return {p.x + d, p.y - d}; }
Pair swap_pair(id, SEL, Pair p) noexcept { return {p.second, p.first}; }
// With a through e set to 1 to 5, `extra` is 15: a width of 3 scaled by 2 becomes 21.
Rect scale(id, SEL, Rect r, double factor, long a, long b, long c, long d, long e) noexcept {
    double extra = static_cast<double>(a + b + c + d + e);
    return {r.x * factor, r.y * factor, r.width * factor + extra, r.height * factor};
}
Rect class_unit(id, SEL) noexcept { return {0, 0, 1, 1}; }

// The fixed name makes the class a process-wide singleton: an earlier test or repetition may
// already have registered it.
Class calc_class() {
    if (Class cls = objc_getClass("Calc"))
        return cls;
    Class cls = objc_allocateClassPair(objc_getClass("NSObject"), "Calc", 0);
    add(cls, "sum:::::::", sum_longs, "q@:qqqqqqqq");
    add(cls, "weigh:::::::::::", weigh, "d@:ddddddddddif");
    add(cls, "secondWord:", second_word, "r*@:r*");
    add(cls, "offset:by:", offset, "{Point=dd}@:{Point=dd}d");
    add(cls, "swap:", swap_pair, "{Pair=qq}@:{Pair=qq}");
    add(cls, "scale:by:plus:::::", scale, "{Rect=dddd}@:{Rect=dddd}dqqqqq");
    // Added to the metaclass, `unit` answers a message to the class itself, as the test sends it.
    add(metaclass(cls), "unit", class_unit, "{Rect=dddd}@:");
    objc_registerClassPair(cls);
    return cls;
}

TEST(ObjcMessages, TypedSendsCarryEveryKindOfArgumentAndResult) {
    Class cls = calc_class();
    // alloc reaches NSObject's class method, and init is NSObject's, as Calc defines neither.
    id calc = msg<id>(msg<id>(cls, "alloc"), "init");
    ASSERT_NE(calc, nil);

    EXPECT_EQ(msg<long>(calc, "sum:::::::", 1L, 2L, 3L, 4L, 5L, 6L, 7L, 8L), 87654321L) << "the last four on the stack";
    EXPECT_EQ(msg<double>(calc, "weigh:::::::::::", 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1, 0.5f),
              55.0 + 11.0 + 6.0)
        << "eight in vector registers, the rest on the stack";
    EXPECT_STREQ(msg<const char*>(calc, "secondWord:", "Tessal launcher"), "launcher");

    Point p = msg<Point>(calc, "offset:by:", Point{1.5, 2.5}, 0.5);
    EXPECT_EQ(p.x, 2.0);
    EXPECT_EQ(p.y, 2.0);
    Pair q = msg<Pair>(calc, "swap:", Pair{-7, 9});
    EXPECT_EQ(q.first, 9);
    EXPECT_EQ(q.second, -7);

    Rect r = msg<Rect>(calc, "scale:by:plus:::::", Rect{1, 2, 3, 4}, 2.0, 1L, 2L, 3L, 4L, 5L);
    EXPECT_EQ(r.x, 2.0);
    EXPECT_EQ(r.y, 4.0);
    EXPECT_EQ(r.width, 6.0 + 15.0);
    EXPECT_EQ(r.height, 8.0);
    Rect unit = msg<Rect>(cls, "unit");
    EXPECT_EQ(unit.width, 1.0);
    EXPECT_EQ(unit.height, 1.0);

    msg(calc, "release");
}

// A send to nil returns zero in every result register, so integer, floating and small struct
// results all read as zero without any method running.
TEST(ObjcMessages, MessagesToNilAnswerZero) {
    id none = nil;
    EXPECT_EQ(msg<id>(none, "anything"), nil);
    EXPECT_EQ(msg<long>(none, "sum:::::::", 1L, 2L, 3L, 4L, 5L, 6L, 7L, 8L), 0);
    EXPECT_EQ(msg<double>(none, "weigh:::::::::::", 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1, 0.5f), 0.0);
    Point p = msg<Point>(none, "offset:by:", Point{1, 2}, 3.0);
    EXPECT_EQ(p.x, 0.0);
    EXPECT_EQ(p.y, 0.0);
    Pair q = msg<Pair>(none, "swap:", Pair{1, 2});
    EXPECT_EQ(q.first, 0);
    EXPECT_EQ(q.second, 0);
    // A struct in memory is left as it is; the message only has to come back.
    (void)msg<Rect>(none, "scale:by:plus:::::", Rect{1, 2, 3, 4}, 2.0, 1L, 2L, 3L, 4L, 5L);
    // A message to a Nil class behaves the same way and returns nil from alloc.
    EXPECT_EQ(msg<id>(static_cast<Class>(Nil), "alloc"), nil);
    msg(none, "release");
}

// The instance case starts with "-", the class case with "+"; both messages end with the
// receiver's address, matched here only up to its "0x".
TEST(ObjcMessagesDeathTest, UnknownSelectorsAreFatal) {
    Class cls = calc_class();
    id calc = msg<id>(cls, "new");
    EXPECT_DEATH(msg(calc, "frobnicate"), "-\\[Calc frobnicate\\]: unrecognized selector sent to instance 0x");
    EXPECT_DEATH(msg(cls, "frobnicate:", 1), "\\+\\[Calc frobnicate:\\]: unrecognized selector sent to class 0x");
    // (The third argument is no selector either, or the send would read as a struct return.)
    char not_a_selector[] = "sum:::::::";
    EXPECT_DEATH(
        (reinterpret_cast<void (*)(id, SEL, long)>(objc_msgSend)(calc, reinterpret_cast<SEL>(not_a_selector), 0)),
        "objc_msgSend: the selector is not a registered selector");
    msg(calc, "release");
}

// --- Subclasses, super sends, counting and dealloc.

std::atomic<int> alive{0};

id counted_init(id self, SEL) noexcept {
    ++alive;
    return self;
}
// The count drops before NSObject's dealloc runs, since that call frees the object and nothing may
// touch self afterwards.
void counted_dealloc(id self, SEL) noexcept {
    --alive;
    // Starting the lookup at NSObject skips Counted's own dealloc, which would otherwise call
    // itself without end.
    objc_super super{self, objc_getClass("NSObject")};
    reinterpret_cast<void (*)(objc_super*, SEL)>(objc_msgSendSuper)(&super, sel_registerName("dealloc"));
}
long base_value(id, SEL) noexcept { return 1; }
Rect base_bounds(id, SEL, double side) noexcept { return {0, 0, side, side}; }
// `self` is the class that received `make`, so a subclass's `make` builds an instance of the
// subclass.
id make_counted(id self, SEL) noexcept { return msg<id>(msg<id>(self, "alloc"), "init"); }

// The lookup starts at "Counted", so `value` answers with Counted's 1 and this returns 11.
long derived_value(id self, SEL op) noexcept {
    objc_super super{self, objc_getClass("Counted")};
    return 10 + reinterpret_cast<long (*)(objc_super*, SEL)>(objc_msgSendSuper)(&super, op);
}
// The superclass receives a doubled side: bounds: 3.0 reaches base_bounds as 6.0 and comes back as
// {0, 0, 6, 6}, then x is set to -1.
Rect derived_bounds(id self, SEL op, double side) noexcept {
    objc_super super{self, objc_getClass("Counted")};
    Rect r = reinterpret_cast<Rect (*)(objc_super*, SEL, double)>(objc_msgSendSuper)(&super, op, side * 2);
    r.x = -1;
    return r;
}

// As with calc_class, the fixed name means the first caller in the process builds the class and
// later callers fetch it.
Class counted_class() {
    if (Class cls = objc_getClass("Counted"))
        return cls;
    Class cls = objc_allocateClassPair(objc_getClass("NSObject"), "Counted", 0);
    add(cls, "init", counted_init, "@@:");
    add(cls, "dealloc", counted_dealloc, "v@:");
    add(cls, "value", base_value, "q@:");
    add(cls, "bounds:", base_bounds, "{Rect=dddd}@:d");
    add(metaclass(cls), "make", make_counted, "@@:");
    objc_registerClassPair(cls);
    return cls;
}

// The system's own methods carry what clang writes for a 64-bit Arm Mac, as a Mac's runtime
// hands them to whatever reads a method's types: BOOL is bool there ("B", never "c"), and a struct
// the SDK declares without a tag is "{?=...}".
TEST(ObjcClasses, TheSystemsMethodsCarryTheEncodingsOfAnArmMac) {
    id device = MTLCreateSystemDefaultDevice();  // registers Metal's classes
    ASSERT_NE(device, nil);
    (void)msg<id>(reinterpret_cast<id>(objc_getClass("NSPasteboard")), "generalPasteboard");
    const struct {
        const char* cls;
        const char* selector;
        bool class_method;
        const char* types;
    } methods[] = {
        {"NSObject", "isEqual:", false, "B@:@"},
        {"NSString", "isEqual:", false, "B@:@"},
        {"NSData", "isEqual:", false, "B@:@"},
        {"NSNumber", "isEqual:", false, "B@:@"},
        {"NSNumber", "boolValue", false, "B@:"},
        {"NSNumber", "numberWithBool:", true, "@@:B"},
        {"NSArray", "containsObject:", false, "B@:@"},
        {"NSThread", "isMainThread", true, "B@:"},
        {"NSUserDefaults", "boolForKey:", false, "B@:@"},
        {"NSUserDefaults", "setBool:forKey:", false, "v@:B@"},
        {"NSPasteboard", "setData:forType:", false, "B@:@@"},
        {"NSPasteboard", "setPropertyList:forType:", false, "B@:@@"},
        {"NSProcessInfo", "isOperatingSystemAtLeastVersion:", false, "B@:{?=qqq}"},
        {"NSProcessInfo", "operatingSystemVersion", false, "{?=qqq}@:"},
        {"MTLRenderPassColorAttachmentDescriptor", "setClearColor:", false, "v@:{?=dddd}"},
        {"_MTLCPURenderCommandEncoder", "setViewport:", false, "v@:{?=dddddd}"},
        {"_MTLCPUTexture", "replaceRegion:mipmapLevel:withBytes:bytesPerRow:", false, "v@:{?={?=QQQ}{?=QQQ}}Qr^vQ"},
        {"_MTLCPUTexture", "getBytes:bytesPerRow:fromRegion:mipmapLevel:", false, "v@:^vQ{?={?=QQQ}{?=QQQ}}Q"},
    };
    // SCOPED_TRACE names the entry in any failure, as one loop checks them all.
    for (const auto& m : methods) {
        SCOPED_TRACE(std::string(m.cls) + " " + m.selector);
        Class cls = objc_getClass(m.cls);
        ASSERT_NE(cls, nullptr);
        // Class methods come from the metaclass through class_getClassMethod, instance methods
        // from the class.
        Method method = m.class_method ? class_getClassMethod(cls, sel_registerName(m.selector))
                                       : class_getInstanceMethod(cls, sel_registerName(m.selector));
        ASSERT_NE(method, nullptr);
        EXPECT_STREQ(method_getTypeEncoding(method), m.types);
    }
    msg(reinterpret_cast<id>(device), "release");
}

TEST(ObjcClasses, ClassesAreFoundByNameOnceRegistered) {
    EXPECT_NE(objc_getClass("NSObject"), Nil);
    EXPECT_EQ(objc_getClass("NoSuchClass"), Nil);

    const std::string name = name_not_taken("Lookup");
    Class cls = objc_allocateClassPair(objc_getClass("NSObject"), name.c_str(), 0);
    ASSERT_NE(cls, Nil);
    EXPECT_EQ(objc_getClass(name.c_str()), Nil) << "not visible before registration";
    EXPECT_EQ(objc_allocateClassPair(objc_getClass("NSObject"), name.c_str(), 0), Nil) << "name taken";
    objc_registerClassPair(cls);
    EXPECT_EQ(objc_getClass(name.c_str()), cls);
    EXPECT_EQ(objc_getMetaClass(name.c_str()), metaclass(cls));
    EXPECT_TRUE(class_isMetaClass(metaclass(cls)));
    EXPECT_EQ(class_getName(cls), name);
    EXPECT_EQ(class_getSuperclass(cls), objc_getClass("NSObject"));
    // A class pair needs a superclass; a Nil one is refused.
    EXPECT_EQ(objc_allocateClassPair(Nil, "Rootless", 0), Nil);
    // Two separately built strings with the same characters give the same selector.
    EXPECT_EQ(sel_registerName("value"), sel_registerName(std::string("val").append("ue").c_str()));
}

TEST(ObjcClasses, ASubclassOverridesAndReachesItsSuperclass) {
    Class base = counted_class();
    Class derived = objc_allocateClassPair(base, name_not_taken("CountedDerived").c_str(), 0);
    ASSERT_TRUE(add(derived, "value", derived_value, "q@:"));
    EXPECT_FALSE(add(derived, "value", base_value, "q@:")) << "one method per selector and class";
    add(derived, "bounds:", derived_bounds, "{Rect=dddd}@:d");
    objc_registerClassPair(derived);

    id b = msg<id>(base, "make");
    id d = msg<id>(derived, "make");  // a class method inherited through the metaclasses
    EXPECT_EQ(object_getClass(d), derived);
    EXPECT_EQ(msg<long>(b, "value"), 1);
    // The derived class's `value` adds 10 to the 1 it gets from Counted through a super send.
    EXPECT_EQ(msg<long>(d, "value"), 11);
    Rect r = msg<Rect>(d, "bounds:", 3.0);
    EXPECT_EQ(r.x, -1.0);
    EXPECT_EQ(r.width, 6.0) << "a struct result in memory through a super send";
    // retain comes from NSObject, two classes up.
    EXPECT_TRUE(class_respondsToSelector(derived, sel_registerName("retain")));
    EXPECT_EQ(method_getImplementation(class_getInstanceMethod(derived, sel_registerName("value"))),
              reinterpret_cast<IMP>(derived_value));
    EXPECT_STREQ(method_getTypeEncoding(class_getInstanceMethod(derived, sel_registerName("value"))), "q@:");
    msg(b, "release");
    msg(d, "release");
}

// A message answered by the superclass is remembered; a method the subclass gains later must
// still answer the next message, on this thread and on one that never sent it.
TEST(ObjcClasses, AMethodAddedAfterMessagesWereSentAnswersTheNextOne) {
    Class base = counted_class();
    Class derived = objc_allocateClassPair(base, name_not_taken("CountedLate").c_str(), 0);
    objc_registerClassPair(derived);
    id d = msg<id>(derived, "make");
    // The second send is answered the same way, after the first has had the chance to be
    // remembered.
    EXPECT_EQ(msg<long>(d, "value"), 1);
    EXPECT_EQ(msg<long>(d, "value"), 1);
    // The method is added to a class that is already registered and already answered `value`
    // through its superclass.
    ASSERT_TRUE(add(derived, "value", derived_value, "q@:"));
    EXPECT_EQ(msg<long>(d, "value"), 11);
    long other = 0;
    // A thread that has never sent `value` must also get the new method.
    std::thread([&] { other = msg<long>(d, "value"); }).join();
    EXPECT_EQ(other, 11);
    msg(d, "release");
}

TEST(ObjcClasses, TheLastReleaseDeallocates) {
    Class cls = counted_class();
    int before = alive;
    id o = msg<id>(cls, "make");
    EXPECT_EQ(alive, before + 1);
    // make goes through alloc and init, so the new object starts with one reference.
    EXPECT_EQ(msg<unsigned long>(o, "retainCount"), 1u);
    EXPECT_EQ(msg<id>(o, "retain"), o);
    EXPECT_EQ(msg<unsigned long>(o, "retainCount"), 2u);
    msg(o, "release");
    EXPECT_EQ(alive, before + 1);
    msg(o, "release");
    EXPECT_EQ(alive, before);

    // Classes are never freed.
    msg(cls, "release");
    // Releasing the class object twice must not free it or drop its name.
    msg(cls, "release");
    EXPECT_EQ(objc_getClass("Counted"), cls);
    EXPECT_EQ(msg<id>(cls, "retain"), reinterpret_cast<id>(cls));
}

TEST(ObjcClasses, CountingIsSafeAcrossThreads) {
    int before = alive;
    id o = msg<id>(counted_class(), "make");
    std::vector<std::thread> threads;
    // Four threads each take and drop 10000 references; if any count were lost, the final count
    // would not be 1 and the last release would not bring `alive` back.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([o] {
            for (int i = 0; i < 10000; ++i) {
                msg(o, "retain");
                msg(o, "release");
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(msg<unsigned long>(o, "retainCount"), 1u);
    msg(o, "release");
    EXPECT_EQ(alive, before);
}

// The pool collects what is autoreleased on this thread until it is drained or released.
id new_pool() { return msg<id>(msg<id>(objc_getClass("NSAutoreleasePool"), "alloc"), "init"); }

TEST(ObjcClasses, AutoreleasedObjectsLiveUntilTheirPoolIsDrained) {
    Class cls = counted_class();
    int before = alive;
    id outer = new_pool();
    // `kept` belongs to the outer pool, the next object to the inner one, which is more recent.
    id kept = msg<id>(msg<id>(cls, "make"), "autorelease");
    id inner = new_pool();
    msg<id>(msg<id>(cls, "make"), "autorelease");
    EXPECT_EQ(alive, before + 2);
    // Draining the inner pool releases only the second object, so `kept` still answers.
    msg(inner, "drain");
    EXPECT_EQ(alive, before + 1);
    EXPECT_EQ(msg<long>(kept, "value"), 1);
    msg(outer, "release");  // releasing a pool drains it
    EXPECT_EQ(alive, before);

    // Without a pool, a thread's objects are released when the thread ends.
    std::thread([cls] { msg<id>(msg<id>(cls, "make"), "autorelease"); }).join();
    // The thread's object was released when the thread ended.
    EXPECT_EQ(alive, before);
}

// --- Instance variables: the C++ state a class attaches to its objects.

TEST(ObjcClasses, InstanceVariablesFollowTheSuperclasssOwn) {
    Class base = objc_allocateClassPair(objc_getClass("NSObject"), name_not_taken("WithState").c_str(), 0);
    // The fourth argument is the alignment as a power of two: 0 for one byte, 3 for eight.
    ASSERT_TRUE(class_addIvar(base, "flag", 1, 0, "C"));
    ASSERT_TRUE(class_addIvar(base, "state", sizeof(void*), 3, "^v"));
    EXPECT_FALSE(class_addIvar(base, "state", sizeof(void*), 3, "^v")) << "name taken";
    EXPECT_FALSE(class_addIvar(metaclass(base), "other", sizeof(void*), 3, "^v")) << "not on a metaclass";
    objc_registerClassPair(base);
    // After registration the instance layout is fixed, so no variable can be added.
    EXPECT_FALSE(class_addIvar(base, "late", sizeof(void*), 3, "^v")) << "not after registration";

    Class derived = objc_allocateClassPair(base, name_not_taken("WithMoreState").c_str(), 0);
    ASSERT_TRUE(class_addIvar(derived, "more", sizeof(void*), 3, "@"));
    objc_registerClassPair(derived);

    Ivar flag = class_getInstanceVariable(derived, "flag");
    Ivar state = class_getInstanceVariable(derived, "state");
    Ivar more = class_getInstanceVariable(derived, "more");
    ASSERT_TRUE(flag && state && more);
    EXPECT_EQ(class_getInstanceVariable(derived, "none"), nullptr);
    EXPECT_EQ(ivar_getOffset(state) % 8, 0);
    EXPECT_GT(ivar_getOffset(state), ivar_getOffset(flag));
    // The subclass's own variable is laid out after the superclass's, so `more` follows `state`'s
    // 8 bytes.
    EXPECT_GE(ivar_getOffset(more), ivar_getOffset(state) + 8);
    // The instance ends right after `more`'s 8 bytes.
    EXPECT_EQ(class_getInstanceSize(derived), static_cast<size_t>(ivar_getOffset(more)) + 8);
    EXPECT_STREQ(ivar_getTypeEncoding(state), "^v");

    // The 64 is a count of extra bytes placed after the instance's variables.
    id a = class_createInstance(derived, 64);
    id b = class_createInstance(derived, 64);
    // `value` starts pointing at itself, so reading back null proves the call wrote it.
    void* value = &value;
    EXPECT_EQ(object_getInstanceVariable(a, "state", &value), state);
    EXPECT_EQ(value, nullptr) << "instances start zeroed";
    int payload = 42;
    EXPECT_EQ(object_setInstanceVariable(a, "state", &payload), state);
    object_setIvar(a, more, b);
    EXPECT_EQ(object_getInstanceVariable(a, "state", &value), state);
    EXPECT_EQ(value, &payload);
    EXPECT_EQ(object_getIvar(a, more), b);
    EXPECT_EQ(object_getInstanceVariable(b, "state", &value), state);
    EXPECT_EQ(value, nullptr) << "each instance has its own";
    EXPECT_EQ(object_getInstanceVariable(a, "none", &value), nullptr);

    // The extra bytes begin at or after the end of the instance's variables and start zeroed, like
    // the variables.
    auto* extra = static_cast<unsigned char*>(object_getIndexedIvars(a));
    EXPECT_GE(extra, reinterpret_cast<unsigned char*>(a) + class_getInstanceSize(derived));
    EXPECT_EQ(std::count(extra, extra + 64, 0), 64);
    std::memset(extra, 0xAB, 64);  // the extra bytes are the instance's own (ASan checks the bounds)
    EXPECT_EQ(object_getIvar(a, more), b);
    msg(a, "release");
    msg(b, "release");
}

// An object made and let go every frame reuses its memory; a reused instance starts zeroed as
// a new one does, and a kept instance is never handed out for one with extra bytes.
TEST(ObjcClasses, DisposedInstancesComeBackZeroed) {
    // A fresh name per run, as the disposed-instance reuse is checked against this class alone.
    Class cls = objc_allocateClassPair(objc_getClass("NSObject"), name_not_taken("Recycled").c_str(), 0);
    ASSERT_TRUE(class_addIvar(cls, "state", sizeof(void*), 3, "^v"));
    objc_registerClassPair(cls);
    Ivar state = class_getInstanceVariable(cls, "state");

    id first = msg<id>(cls, "new");
    int payload = 7;
    // A non-null `state` makes the later zero check show that the reused memory was cleared.
    object_setInstanceVariable(first, "state", &payload);
    msg(first, "release");
    id second = msg<id>(cls, "new");
    EXPECT_EQ(second, first) << "the disposed instance is taken again";
    EXPECT_EQ(object_getIvar(second, state), nil);
    EXPECT_EQ(msg<unsigned long>(second, "retainCount"), 1u);

    msg(second, "release");
    // An instance with 256 extra bytes does not reuse the kept one, which has none.
    id with_extra = class_createInstance(cls, 256);
    EXPECT_NE(with_extra, second);
    // The extra bytes are the instance's own (ASan checks the bounds).
    std::memset(object_getIndexedIvars(with_extra), 0xAB, 256);
    // object_dispose frees the instance without a release message.
    object_dispose(with_extra);
}

}  // namespace
