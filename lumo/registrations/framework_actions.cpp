// The framework's own action registrations. This file is compiled as an object library that
// is linked into every program using lumo (see lumo/CMakeLists.txt): nothing refers to these
// registrars by name, so from inside an archive the linker would leave them out.

// A registration checks the type's schema function by calling it, which needs the JSON value
// complete.
#include <nlohmann/json.hpp>

#include "lumo/platform/action.hpp"

LUMO_REGISTER_ACTION(lumo::NoAction);
LUMO_REGISTER_ACTION(lumo::Unbind);
