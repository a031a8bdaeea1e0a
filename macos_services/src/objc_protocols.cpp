// Protocols: named objects a class adopts. The system frameworks' protocols that the macOS
// layer adopts exist from the start, as they do in a process linked against AppKit.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "fatal.hpp"
#include "runtime_internal.hpp"

namespace macos_services {

namespace {

// A protocol is an object whose isa is the NSObject class, so it answers NSObject's instance
// messages; every Protocol* handed to the functions below is cast back to this type, so it must
// have come from make.
struct ProtocolObject : objc_object {
    std::string name;
    // Only registered protocols are found by objc_getProtocol, but an unregistered one still holds
    // its name, so a second objc_allocateProtocol of that name fails.
    bool registered = false;
    // Instance methods, required and optional: selector name and type encoding.
    std::map<std::string, std::string, std::less<>> required;
    std::map<std::string, std::string, std::less<>> optional;
};

// The required instance methods of the text input client, with the encodings a 64-bit Arm Mac's
// compiler gives them (BOOL is bool there; NSRange's struct is _NSRange).
constexpr std::pair<const char*, const char*> TEXT_INPUT_CLIENT[] = {
    {"insertText:replacementRange:", "v40@0:8@16{_NSRange=QQ}24"},
    {"doCommandBySelector:", "v24@0:8:16"},
    {"setMarkedText:selectedRange:replacementRange:", "v56@0:8@16{_NSRange=QQ}24{_NSRange=QQ}40"},
    {"unmarkText", "v16@0:8"},
    {"selectedRange", "{_NSRange=QQ}16@0:8"},
    {"markedRange", "{_NSRange=QQ}16@0:8"},
    {"hasMarkedText", "B16@0:8"},
    {"attributedSubstringForProposedRange:actualRange:", "@40@0:8{_NSRange=QQ}16^{_NSRange=QQ}32"},
    {"validAttributesForMarkedText", "@16@0:8"},
    {"firstRectForCharacterRange:actualRange:",
     "{CGRect={CGPoint=dd}{CGSize=dd}}40@0:8{_NSRange=QQ}16^{_NSRange=QQ}32"},
    {"characterIndexForPoint:", "Q32@0:8{CGPoint=dd}16"},
};

// The application delegate's optional methods that the macOS layer implements, encoded so.
constexpr std::pair<const char*, const char*> APPLICATION_DELEGATE[] = {
    {"applicationWillFinishLaunching:", "v24@0:8@16"},
    {"applicationDidFinishLaunching:", "v24@0:8@16"},
    {"applicationShouldHandleReopen:hasVisibleWindows:", "B28@0:8@16B24"},
    {"applicationWillTerminate:", "v24@0:8@16"},
    {"applicationDockMenu:", "@24@0:8@16"},
    {"application:openURLs:", "v32@0:8@16@24"},
};

// Each of these is made and registered at start-up.
constexpr const char* SYSTEM_PROTOCOLS[] = {
    "NSObject",
    "NSApplicationDelegate",
    "NSWindowDelegate",
    "NSTextInputClient",
    "NSDraggingDestination",
    "NSDraggingSource",
    "NSMenuDelegate",
    "NSUserInterfaceValidations",
    "NSSecureCoding",
    "CALayerDelegate",
    "UNUserNotificationCenterDelegate",
};

// The one mutex guards both maps and the method tables of every protocol.
struct Protocols {
    std::mutex mutex;
    std::map<std::string, ProtocolObject*, std::less<>> by_name;  // every protocol, registered or not
    // Each class's own adopted protocols. class_conformsToProtocol looks only at the class itself,
    // so adopting through a superclass is not seen.
    std::map<Class, std::set<Protocol*>> adopted;

    // Runs once, inside protocols()'s static initialisation, so it takes no lock. The two finds
    // rely on both names being in SYSTEM_PROTOCOLS; without them they would dereference end().
    Protocols() {
        for (const char* name : SYSTEM_PROTOCOLS) {
            ProtocolObject* p = make(name);
            p->registered = true;
        }
        for (auto [selector, types] : TEXT_INPUT_CLIENT)
            by_name.find(std::string_view("NSTextInputClient"))->second->required.emplace(selector, types);
        for (auto [selector, types] : APPLICATION_DELEGATE)
            by_name.find(std::string_view("NSApplicationDelegate"))->second->optional.emplace(selector, types);
    }

    // The caller holds the mutex, except in the constructor. The map key is a copy of the name,
    // and the count starts at 1.
    ProtocolObject* make(const char* name) {
        auto* p = new ProtocolObject;  // never freed, as classes are not
        p->isa = objc_getClass("NSObject");
        p->retain_count = 1;
        p->name = name;
        by_name.emplace(p->name, p);
        return p;
    }
};

// Allocated and never deleted, so the maps outlive any use during exit.
Protocols& protocols() {
    static Protocols* p = new Protocols;
    return *p;
}

ProtocolObject* as_protocol(Protocol* proto) { return static_cast<ProtocolObject*>(proto); }

}  // namespace

}  // namespace macos_services

using namespace macos_services;

extern "C" {

Protocol* objc_getProtocol(const char* name) {
    if (!name)
        return nullptr;
    auto& p = protocols();
    std::lock_guard lock(p.mutex);
    auto it = p.by_name.find(std::string_view(name));
    return it != p.by_name.end() && it->second->registered ? it->second : nullptr;
}

// The new protocol stays unregistered, and invisible to objc_getProtocol, until
// objc_registerProtocol.
Protocol* objc_allocateProtocol(const char* name) {
    if (!name)
        return nullptr;
    auto& p = protocols();
    std::lock_guard lock(p.mutex);
    if (p.by_name.contains(std::string_view(name)))
        return nullptr;
    return p.make(name);
}

// Sets the flag only; registering twice changes nothing.
void objc_registerProtocol(Protocol* proto) {
    if (!proto)
        return;
    auto& p = protocols();
    std::lock_guard lock(p.mutex);
    as_protocol(proto)->registered = true;
}

const char* protocol_getName(Protocol* proto) { return proto ? as_protocol(proto)->name.c_str() : nullptr; }

// No class methods are stored, so isInstanceMethod NO always yields {nullptr, nullptr}. The types
// pointer points into the protocol's map, which nothing changes after the constructor, so it stays
// valid.
objc_method_description protocol_getMethodDescription(Protocol* proto, SEL aSel, BOOL isRequiredMethod,
                                                      BOOL isInstanceMethod) {
    if (!proto || !aSel || !isInstanceMethod)
        return {nullptr, nullptr};
    auto& p = protocols();
    std::lock_guard lock(p.mutex);
    auto& methods = isRequiredMethod ? as_protocol(proto)->required : as_protocol(proto)->optional;
    auto it = methods.find(std::string_view(sel_getName(aSel)));
    if (it == methods.end())
        return {nullptr, nullptr};
    return {aSel, it->second.data()};
}

// NO when the class already adopted the protocol, since the set insert reports no new element.
BOOL class_addProtocol(Class cls, Protocol* protocol) {
    if (!cls || !protocol)
        return NO;
    auto& p = protocols();
    std::lock_guard lock(p.mutex);
    return p.adopted[cls].insert(protocol).second ? YES : NO;
}

BOOL class_conformsToProtocol(Class cls, Protocol* protocol) {
    if (!cls || !protocol)
        return NO;
    auto& p = protocols();
    std::lock_guard lock(p.mutex);
    auto it = p.adopted.find(cls);
    return it != p.adopted.end() && it->second.contains(protocol) ? YES : NO;
}

}  // extern "C"
