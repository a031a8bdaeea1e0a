#pragma once
// For tests: what the system reports of itself and of the running application (thermal state,
// OS version, the main bundle) and the user defaults database. Product code never includes this.

#include <Foundation/Foundation.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace macos_services::testing {

// Also posts "NSProcessInfoThermalStateDidChangeNotification" from the process info object on
// the default notification centre, on the calling thread, when the state changes.
void set_thermal_state(NSProcessInfoThermalState state);
// 14.0.0 until set.
void set_os_version(NSOperatingSystemVersion version);

struct TestBundle {
    std::string path;  // until set: the folder of the running executable
    std::optional<std::string> identifier{};
    std::string executable_path{};
    std::map<std::string, std::string> info{};  // Info.plist's string entries
};
void set_main_bundle(TestBundle bundle);

// A user default: a boolean, an integer or a text.
using DefaultValue = std::variant<bool, std::int64_t, std::string>;
inline constexpr const char* GLOBAL_DOMAIN = "NSGlobalDomain";
// What `registerDefaults:` sets; read after every other domain.
inline constexpr const char* REGISTRATION_DOMAIN = "NSRegistrationDomain";
// The application's own domain is its bundle identifier (or the empty name without one).
void set_user_default(const std::string& domain, const std::string& key, DefaultValue value);
std::optional<DefaultValue> user_default(const std::string& domain, const std::string& key);
void clear_user_defaults();

}  // namespace macos_services::testing
