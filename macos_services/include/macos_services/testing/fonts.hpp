#pragma once
// For tests: faces that report broken names or traits, as some installed fonts do. Product
// code never includes this.

#include <optional>
#include <string>
#include <vector>

namespace macos_services::testing {

struct FaceOverride {
    std::optional<std::string> full_name{};        // the display name reported instead
    std::vector<std::string> missing_traits{};     // trait keys left out of CTFontCopyTraits
    std::vector<std::string> non_number_traits{};  // trait keys given a string value
    bool family_name_not_string = false;           // the descriptors' family attribute is a number
};

// Applies to every face with that PostScript name (as Core Text reports it).
void set_face_override(const std::string& postscript_name, FaceOverride face_override);
void clear_face_overrides();

// Lists an installed face once more under another family name, as if that family were
// installed (call before other threads use Core Text).
void install_face_as(const std::string& path, int index, const std::string& family);

}  // namespace macos_services::testing
