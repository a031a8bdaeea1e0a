#pragma once
// What tests drive or read of the workspace and the file panels: URLs opened, files revealed,
// recent documents, installed applications and URL-scheme registrations, and the user's answer
// to the open and save panels, oldest first. Product code never includes this.

#include <objc/runtime.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace macos_services::testing {

std::vector<std::string> opened_urls();
// (path, root) of each `selectFile:inFileViewerRootedAtPath:`.
std::vector<std::pair<std::string, std::string>> revealed_files();
std::vector<std::string> recent_documents();
// The application `URLForApplicationWithBundleIdentifier:` finds for the identifier.
void install_application(const std::string& bundle_identifier, const std::string& path);
// The error description the next scheme registrations complete with; none succeeds.
void set_scheme_registration_error(std::optional<std::string> description);
// (scheme, application path) of each registration.
std::vector<std::pair<std::string, std::string>> registered_schemes();

// Panels begun and not answered yet.
std::size_t open_panels();
struct PanelSettings {
    bool save = false;
    bool files = false;
    bool directories = false;
    bool multiple = false;
    bool create_directories = false;
    bool resolves_aliases = false;
    std::string prompt;
    std::string directory;  // the directory URL's text
    std::string name;       // the name field
};
// The oldest panel's settings.
PanelSettings panel_settings();
// The oldest panel ends with the response (1 OK) and the URLs (as texts) the user chose; false
// when no panel runs.
bool answer_panel(long response, const std::vector<std::string>& url_texts);
void reset_files();
// An autoreleased NSURL of any bytes, as another program may hand one over.
id url_with_bytes(const std::string& bytes);

}  // namespace macos_services::testing
