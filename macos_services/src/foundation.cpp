#include "macos_services/foundation.hpp"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "fatal.hpp"
#include "macos_services/objc_runtime.hpp"

namespace macos_services::foundation {

using namespace objc;

namespace {

struct StringIvars final : Ivars {
    std::string text;
};

struct ActivityIvars final : Ivars {
    HeldActivity activity;
};

// The process's activities; each holds its token (one reference) until endActivity:.
struct Activities {
    std::mutex mutex;
    std::vector<Id> tokens;
};
Activities& activities() {
    static Activities* a = new Activities;  // outlives the threads' pools at exit
    return *a;
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size())
            return false;
        for (std::size_t k = 1; k <= n; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static constexpr std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (cp < smallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

Class make_class(std::string_view name) {
    Class cls = allocate_class_pair(get_class("NSObject"), name);
    if (!cls)
        fatal("class " + std::string(name) + " defined twice");
    return cls;
}

void register_string() {
    Class cls = make_class("NSString");
    add_method(object_get_class(to_id(cls)), "stringWithUTF8String:", [](Id self, std::string_view, Args args) {
        const char* text = args[0].as_c_string();
        if (!text)
            fatal("+[NSString stringWithUTF8String:]: NULL cString");
        if (!valid_utf8(text))
            return Value(nullptr);
        Id s = send(self, "alloc").as_id();
        auto ivars = std::make_unique<StringIvars>();
        ivars->text = text;
        object_set_ivars(s, std::move(ivars));
        return Value(autorelease(s));
    });
    add_method(cls, "UTF8String", [](Id self, std::string_view, Args) {
        return Value(object_ivars<StringIvars>(self)->text.c_str());
    });
    register_class_pair(cls);
}

void register_process_info() {
    Class token_class = make_class("_NSActivityAssertion");
    register_class_pair(token_class);

    Class cls = make_class("NSProcessInfo");
    add_method(object_get_class(to_id(cls)), "processInfo", [](Id self, std::string_view, Args) {
        // One shared object, never freed.
        static Id shared = send(self, "alloc").as_id();
        return Value(shared);
    });
    add_method(cls, "beginActivityWithOptions:reason:", [](Id, std::string_view, Args args) {
        Id reason = args[1].as_id();
        if (!reason)
            fatal("-[NSProcessInfo beginActivityWithOptions:reason:]: reason must not be nil");
        Id token = send(get_class("_NSActivityAssertion"), "alloc").as_id();
        auto ivars = std::make_unique<ActivityIvars>();
        ivars->activity = {args[0].as_uint(), send(reason, "UTF8String").as_c_string()};
        object_set_ivars(token, std::move(ivars));
        auto& a = activities();
        std::lock_guard lock(a.mutex);
        a.tokens.push_back(token);
        return Value(token);  // not owned by the caller: the process holds it until it ends
    });
    add_method(cls, "endActivity:", [](Id, std::string_view, Args args) {
        Id token = args[0].as_id();
        bool found = false;
        {
            auto& a = activities();
            std::lock_guard lock(a.mutex);
            if (auto it = std::find(a.tokens.begin(), a.tokens.end(), token); it != a.tokens.end()) {
                a.tokens.erase(it);
                found = true;
            }
        }
        if (found)
            release(token);
        return Value();
    });
    register_class_pair(cls);
}

// Registered when the library loads, like a framework's classes.
[[maybe_unused]] const bool registered = (register_string(), register_process_info(), true);

}  // namespace

std::vector<HeldActivity> held_activities() {
    auto& a = activities();
    std::lock_guard lock(a.mutex);
    std::vector<HeldActivity> out;
    for (Id token : a.tokens)
        out.push_back(object_ivars<ActivityIvars>(token)->activity);
    return out;
}

}  // namespace macos_services::foundation
