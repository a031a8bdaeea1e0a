// NSURL (a text, file URLs with percent-encoded paths), the workspace's URL opening (through
// the desktop's opener), Finder reveal and URL-scheme handler registration, the open and save
// panels (answered by the testing hooks, as a user would), and NSDocumentController's recent
// documents.
#include <AppKit/AppKit.h>
#include <Block.h>
#include <sys/wait.h>
#include <macos_services/block_layout.hpp>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appkit_files.hpp"
#include "class_building.hpp"
#include "desktop_opener.hpp"
#include "macos_services/testing/files.hpp"

namespace macos_services {

namespace {

// --- NSURL

struct UrlRecord {
    // The URL text exactly as given or built; absoluteString returns it.
    std::string text;
    std::string path;  // decoded, for file URLs
    bool file = false;
};
// Dereferences the stored pointer unchecked, so only URLs that went through make_url may be
// passed.
UrlRecord& url_record(id self) { return *pointer_ivar<UrlRecord*>(self, "_url"); }

// Printable ASCII except space and the listed characters. initWithString: uses it to reject text
// such as "a b".
bool url_character(unsigned char c) { return c > 0x20 && c < 0x7F && !std::strchr("<>\"{}|\\^`", c); }

// Each "%XY" with two hex digits becomes the byte 0xXY and everything else is copied, so "a%20b"
// gives "a b", while a malformed "%G1" or a trailing "%4" stays literal. The result may hold any
// byte, NUL included.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Keeps letters, digits and the listed path characters and writes every other byte as %XY in
// upper-case hex: "/a b" becomes "/a%20b", and é's two UTF-8 bytes become "%C3%A9".
// percent_decoded turns the result back into the path.
std::string percent_encoded_path(std::string_view path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~!$&'()*+,;=:@", c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

id make_url(std::string text) {
    id url = new_object("NSURL");
    auto* r = new UrlRecord{std::move(text), {}, false};
    if (r->text.starts_with("file://")) {
        r->file = true;
        r->path = percent_decoded(std::string_view(r->text).substr(7));
        // A trailing slash is dropped unless the path is the root "/" alone.
        if (r->path.size() > 1 && r->path.ends_with('/'))
            r->path.pop_back();
    }
    set_pointer_ivar(url, "_url", r);
    return url;
}

// Acts as an initialiser that replaces its receiver: the alloc'd object is released and a fresh
// URL, or nil, is returned. Text is rejected when it is empty or holds any byte outside
// url_character, such as a space or a non-ASCII byte; valid text is stored without decoding.
id url_init_with_string(id self, SEL, id string) noexcept {
    std::string text = text_of(string);
    bool valid = !text.empty();
    for (unsigned char c : text)
        valid = valid && (url_character(c) || c == '%');
    send(self, sel_named("release"));
    return valid ? make_url(text) : nil;
}
// Runs the initialiser on a freshly made receiver and autoreleases the result; nil stays nil.
id url_with_string(id, SEL, id string) noexcept {
    return autorelease(url_init_with_string(new_object("NSURL"), nullptr, string));
}
// Unlike fileURLWithPath:isDirectory:, this never adds a trailing slash.
id url_file_with_path(id, SEL, id path) noexcept {
    return autorelease(make_url("file://" + percent_encoded_path(text_of(path))));
}
id url_file_with_path_directory(id, SEL, id path, BOOL directory) noexcept {
    return autorelease(make_file_url(text_of(path), directory));
}
// A relative path is taken under the base URL's path.
id url_file_with_representation(id, SEL, const char* path, BOOL directory, id base) noexcept {
    // A null path counts as empty. A relative "b.txt" with a base whose path is "/tmp" gives
    // "/tmp/b.txt"; a base that is not a file URL is ignored.
    std::string full = path ? path : "";
    if (base && !full.starts_with('/') && url_record(base).file)
        full = url_record(base).path + "/" + full;
    return autorelease(make_file_url(full, directory));
}
// Frees the record before NSObject frees the object.
void url_dealloc(id self, SEL) noexcept {
    delete pointer_ivar<UrlRecord*>(self, "_url");
    send_super(self, objc_getClass("NSObject"), sel_named("dealloc"));
}
// Nil when the text is not UTF-8, as a string cannot hold it.
id url_absolute_string(id self, SEL) noexcept { return autorelease(make_string(url_record(self).text.c_str())); }
BOOL url_is_file(id self, SEL) noexcept { return url_record(self).file; }
// Non-file URLs have no path and answer nil.
id url_path(id self, SEL) noexcept {
    return url_record(self).file ? autorelease(make_string(url_record(self).path.c_str())) : nil;
}
// Points into the record's string, so it stays valid only while the URL lives; null for non-file
// URLs.
const char* url_file_system_representation(id self, SEL) noexcept {
    return url_record(self).file ? url_record(self).path.c_str() : nullptr;
}

// NSError (with the notifications) keeps its description in "_description".
id make_error(const std::string& description) {
    // Returns the error with one reference for the caller.
    id error = new_object("NSError");
    set_pointer_ivar(error, "_description", make_string(description.c_str()));
    return error;
}

// --- The workspace, panels and documents, as the testing hooks see them

struct Panel {
    id panel = nil;         // retained while it runs
    void* block = nullptr;  // copied
    bool save = false;
};

// One mutex guards every field below, and both the AppKit methods and the testing hooks take it.
struct FilesState {
    std::mutex mutex;
    std::vector<std::string> opened_urls;
    std::vector<std::pair<std::string, std::string>> revealed;
    std::vector<std::string> recent_documents;
    std::map<std::string, std::string> applications;  // bundle identifier -> application path
    // When set, every scheme registration reports this description as an NSError.
    std::optional<std::string> registration_error;
    // Each registration as (scheme, application path), recorded even when an error is reported.
    std::vector<std::pair<std::string, std::string>> registered_schemes;
    // Panels begun but not yet answered, answered oldest first.
    std::deque<Panel> panels;
};
FilesState& files() {
    // Created on first use and never deleted, so no destructor runs at exit.
    static auto* state = new FilesState;
    return *state;
}

// Recorded for the tests, and handed to the desktop (a browser for a web page); NO, with the
// reason on standard error, when nothing can open it. The opener is waited for on a thread of
// its own: the caller is the main thread.
BOOL workspace_open_url(id, SEL, id url) noexcept {
    // A nil URL is recorded as the empty text and still handed to the opener.
    const std::string text = url ? url_record(url).text : "";
    {
        std::lock_guard lock(files().mutex);
        files().opened_urls.push_back(text);
    }
    // desktop_open_command gives either the opener's argument list or an error text; a failure to
    // build the command and a failure to start it both end in the same message and NO.
    auto command = desktop_open_command(text);
    auto started = command ? start_opener(*command) : std::unexpected(command.error());
    if (!started) {
        std::fprintf(stderr, "openURL: %s\n", started.error().c_str());
        return NO;
    }
    // The thread holds copies of the pid, the command's first element and the text, so it needs
    // nothing from this frame once detached. waitpid is retried on EINTR and any other error ends
    // the thread quietly. Only a non-zero exit or death by a signal is reported, after openURL:
    // has already answered YES.
    std::thread([pid = *started, opener = command->front(), text] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0)
            if (errno != EINTR)
                return;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::fprintf(stderr, "openURL: %s did not open %s\n", opener.c_str(), text.c_str());
    }).detach();
    return YES;
}
// Recorded as (path, root) and always answered YES; nothing is shown.
BOOL workspace_select_file(id, SEL, id path, id root) noexcept {
    std::lock_guard lock(files().mutex);
    files().revealed.emplace_back(text_of(path), text_of(root));
    return YES;
}
// Looks up the installs made by install_application; an unknown identifier answers nil. The path
// is copied out so the URL is built after the lock is dropped.
id workspace_application_url(id, SEL, id identifier) noexcept {
    std::string path;
    {
        std::lock_guard lock(files().mutex);
        auto found = files().applications.find(text_of(identifier));
        if (found == files().applications.end())
            return nil;
        path = found->second;
    }
    // Built as a directory URL, so its text ends with a slash.
    return url_file_with_path_directory(nil, nullptr, autorelease(make_string(path.c_str())), YES);
}
// The completion block runs before this returns, with nil or an NSError carrying the configured
// description. It is called through the block layout, whose invoke takes the block itself first
// and then the argument; the error's reference is released once the block returns. application
// must be a non-nil file URL.
void workspace_set_default_application(id, SEL, id application, id scheme, void* completion) noexcept {
    std::optional<std::string> error;
    {
        std::lock_guard lock(files().mutex);
        error = files().registration_error;
        files().registered_schemes.emplace_back(text_of(scheme), url_record(application).path);
    }
    id ns_error = error ? make_error(*error) : nil;
    auto* layout = static_cast<Block_layout*>(completion);
    reinterpret_cast<void (*)(void*, id)>(reinterpret_cast<void (*)()>(layout->invoke))(completion, ns_error);
    send(ns_error, sel_named("release"));
}

// Panels: a record of the settings, the answer from the hooks.
struct PanelRecord {
    // Defaults before any setter: files can be chosen, directories cannot, one selection, aliases
    // resolved.
    bool choose_directories = false;
    bool choose_files = true;
    bool multiple = false;
    bool create_directories = false;
    bool resolves_aliases = true;
    std::string prompt;
    std::string directory;
    std::string name;
    std::vector<id> urls;  // retained: the answer
};
PanelRecord& panel_record(id self) { return *pointer_ivar<PanelRecord*>(self, "_panel"); }

// Each panel, open or save, gets its record here; NSOpenPanel inherits this init.
id panel_init(id self, SEL) noexcept {
    set_pointer_ivar(self, "_panel", new PanelRecord);
    return self;
}
// Releases the answered URLs before freeing the record.
void panel_dealloc(id self, SEL) noexcept {
    auto* r = &panel_record(self);
    for (id url : r->urls)
        send(url, sel_named("release"));
    delete r;
    send_super(self, objc_getClass("NSObject"), sel_named("dealloc"));
}
// Serves both panel classes: new goes to the receiving class, so openPanel gives an NSOpenPanel;
// the result is autoreleased.
id open_panel(id cls, SEL) noexcept { return autorelease(send<id>(cls, sel_named("new"))); }
void panel_set_choose_directories(id self, SEL, BOOL v) noexcept { panel_record(self).choose_directories = v; }
void panel_set_choose_files(id self, SEL, BOOL v) noexcept { panel_record(self).choose_files = v; }
void panel_set_multiple(id self, SEL, BOOL v) noexcept { panel_record(self).multiple = v; }
void panel_set_create_directories(id self, SEL, BOOL v) noexcept { panel_record(self).create_directories = v; }
void panel_set_resolves_aliases(id self, SEL, BOOL v) noexcept { panel_record(self).resolves_aliases = v; }
void panel_set_prompt(id self, SEL, id prompt) noexcept { panel_record(self).prompt = text_of(prompt); }
// Stores the URL's text, not its path; nil clears it.
void panel_set_directory(id self, SEL, id url) noexcept {
    panel_record(self).directory = url ? url_record(url).text : "";
}
void panel_set_name(id self, SEL, id name) noexcept { panel_record(self).name = text_of(name); }
id panel_urls(id self, SEL) noexcept { return autorelease(make_array(panel_record(self).urls)); }
// The first answered URL, neither retained nor autoreleased; nil before an answer or when the
// answer held none.
id panel_url(id self, SEL) noexcept {
    auto& urls = panel_record(self).urls;
    return urls.empty() ? nil : urls.front();
}
// The panel is retained and the block copied so both outlive the caller's frame; the pair waits in
// the queue until answer_panel or reset_files takes it. save is true only for the exact
// NSSavePanel class, so an NSOpenPanel, its subclass, records false.
void panel_begin(id self, SEL, void* completion) noexcept {
    send(self, sel_named("retain"));
    std::lock_guard lock(files().mutex);
    files().panels.push_back(
        Panel{self, _Block_copy(completion), object_getClass(self) == objc_getClass("NSSavePanel")});
}

// --- NSDocumentController

id shared_document_controller(id cls, SEL) noexcept {
    // Made on the first call from whichever class asks first, then returned to every caller; never
    // released.
    static id controller = send<id>(cls, sel_named("new"));
    return controller;
}
void note_recent_document(id, SEL, id url) noexcept {
    std::lock_guard lock(files().mutex);
    // Each call appends, so a URL noted twice appears twice; url must be non-nil.
    files().recent_documents.push_back(url_record(url).text);
}

// NSSavePanel is registered before NSOpenPanel is declared under it, so NSOpenPanel inherits the
// "_panel" ivar, init, dealloc and the save-panel setters. Foundation's classes are registered
// first, as these methods make strings and arrays.
void register_appkit_files() {
    register_foundation_classes();
    Class url = declare_class("NSURL");
    add_pointer_ivar(url, "_url", "^v");
    add_method(url, "initWithString:", url_init_with_string, "@@:@");
    add_class_method(url, "URLWithString:", url_with_string, "@@:@");
    add_class_method(url, "fileURLWithPath:", url_file_with_path, "@@:@");
    add_class_method(url, "fileURLWithPath:isDirectory:", url_file_with_path_directory, "@@:@B");
    add_class_method(
        url, "fileURLWithFileSystemRepresentation:isDirectory:relativeToURL:", url_file_with_representation, "@@:r*B@");
    add_method(url, "dealloc", url_dealloc, "v@:");
    add_method(url, "absoluteString", url_absolute_string, "@@:");
    add_method(url, "isFileURL", url_is_file, "B@:");
    add_method(url, "path", url_path, "@@:");
    add_method(url, "fileSystemRepresentation", url_file_system_representation, "r*@:");
    objc_registerClassPair(url);

    Class save = declare_class("NSSavePanel");
    add_pointer_ivar(save, "_panel", "^v");
    add_method(save, "init", panel_init, "@@:");
    add_method(save, "dealloc", panel_dealloc, "v@:");
    add_class_method(save, "savePanel", open_panel, "@@:");
    add_method(save, "setCanCreateDirectories:", panel_set_create_directories, "v@:B");
    add_method(save, "setDirectoryURL:", panel_set_directory, "v@:@");
    add_method(save, "setNameFieldStringValue:", panel_set_name, "v@:@");
    add_method(save, "setPrompt:", panel_set_prompt, "v@:@");
    add_method(save, "URL", panel_url, "@@:");
    add_method(save, "beginWithCompletionHandler:", panel_begin, "v@:@?");
    objc_registerClassPair(save);

    Class open = declare_class("NSOpenPanel", "NSSavePanel");
    add_class_method(open, "openPanel", open_panel, "@@:");
    add_method(open, "setCanChooseDirectories:", panel_set_choose_directories, "v@:B");
    add_method(open, "setCanChooseFiles:", panel_set_choose_files, "v@:B");
    add_method(open, "setAllowsMultipleSelection:", panel_set_multiple, "v@:B");
    add_method(open, "setResolvesAliases:", panel_set_resolves_aliases, "v@:B");
    add_method(open, "URLs", panel_urls, "@@:");
    objc_registerClassPair(open);

    Class documents = declare_class("NSDocumentController");
    add_class_method(documents, "sharedDocumentController", shared_document_controller, "@@:");
    add_method(documents, "noteNewRecentDocumentURL:", note_recent_document, "v@:@");
    objc_registerClassPair(documents);
}

// Runs the registration during this file's static initialisation, before main.
[[maybe_unused]] const bool appkit_files_registered = (register_appkit_files(), true);

}  // namespace

void add_workspace_methods(Class workspace) {
    add_method(workspace, "openURL:", workspace_open_url, "B@:@");
    add_method(workspace, "selectFile:inFileViewerRootedAtPath:", workspace_select_file, "B@:@@");
    add_method(workspace, "URLForApplicationWithBundleIdentifier:", workspace_application_url, "@@:@");
    add_method(workspace,
               "setDefaultApplicationAtURL:toOpenURLsWithScheme:completionHandler:", workspace_set_default_application,
               "v@:@@@?");
}

id make_file_url(const std::string& path, bool directory) {
    std::string text = "file://" + percent_encoded_path(path);
    if (directory && !text.ends_with('/'))
        text += '/';
    return make_url(text);
}

// Only a classes array holding the NSURL class object itself counts, not a subclass, and the scan
// stops at the first match. Each name becomes a file URL without a trailing slash.
id file_urls_for(id classes, id file_names) {
    if (!classes || !file_names)
        return nil;
    auto url_class = reinterpret_cast<id>(objc_getClass("NSURL"));
    bool wanted = false;
    for (NSUInteger i = 0, n = send<NSUInteger>(classes, sel_named("count")); i < n && !wanted; ++i)
        wanted = send<id>(classes, sel_named("objectAtIndex:"), i) == url_class;
    if (!wanted)
        return nil;
    std::vector<id> urls;
    for (NSUInteger i = 0, n = send<NSUInteger>(file_names, sel_named("count")); i < n; ++i)
        urls.push_back(make_file_url(text_of(send<id>(file_names, sel_named("objectAtIndex:"), i))));
    id array = make_array(urls);
    // The URLs' creation references are given up once the array has been built.
    for (id url : urls)
        send(url, sel_named("release"));
    return autorelease(array);
}

namespace testing {

// Each hook returns a copy taken under the lock, so callers read it while recording goes on.
std::vector<std::string> opened_urls() {
    std::lock_guard lock(files().mutex);
    return files().opened_urls;
}
std::vector<std::pair<std::string, std::string>> revealed_files() {
    std::lock_guard lock(files().mutex);
    return files().revealed;
}
std::vector<std::string> recent_documents() {
    std::lock_guard lock(files().mutex);
    return files().recent_documents;
}
void install_application(const std::string& bundle_identifier, const std::string& path) {
    std::lock_guard lock(files().mutex);
    files().applications[bundle_identifier] = path;
}
void set_scheme_registration_error(std::optional<std::string> description) {
    std::lock_guard lock(files().mutex);
    files().registration_error = std::move(description);
}
std::vector<std::pair<std::string, std::string>> registered_schemes() {
    std::lock_guard lock(files().mutex);
    return files().registered_schemes;
}

std::size_t open_panels() {
    std::lock_guard lock(files().mutex);
    return files().panels.size();
}

// Describes the oldest waiting panel, the one answer_panel answers next; with none waiting a
// default PanelSettings is returned.
PanelSettings panel_settings() {
    std::lock_guard lock(files().mutex);
    if (files().panels.empty())
        return {};
    auto& r = panel_record(files().panels.front().panel);
    return PanelSettings{
        files().panels.front().save, r.choose_files, r.choose_directories, r.multiple, r.create_directories,
        r.resolves_aliases,          r.prompt,       r.directory,          r.name};
}

// Answers the oldest panel: the given texts become its URLs without checks, then its block runs
// with response. The panel leaves the queue before the lock is dropped and the block runs
// unlocked, so a handler can begin another panel without deadlocking on the non-recursive mutex.
// False when no panel waits.
bool answer_panel(long response, const std::vector<std::string>& url_texts) {
    Panel panel;
    {
        std::lock_guard lock(files().mutex);
        if (files().panels.empty())
            return false;
        panel = files().panels.front();
        files().panels.pop_front();
    }
    auto& r = panel_record(panel.panel);
    for (const std::string& text : url_texts)
        r.urls.push_back(make_url(text));
    auto* layout = static_cast<Block_layout*>(panel.block);
    reinterpret_cast<void (*)(void*, NSInteger)>(reinterpret_cast<void (*)()>(layout->invoke))(panel.block, response);
    // The copied block and the retain from panel_begin are given up only after the handler has
    // run.
    _Block_release(panel.block);
    send(panel.panel, sel_named("release"));
    return true;
}

// Any bytes are accepted, so tests can make URLs whose text is not UTF-8 and whose absoluteString
// is nil.
id url_with_bytes(const std::string& bytes) { return autorelease(make_url(bytes)); }

// Clears all recorded state. Waiting panels are moved out under the lock and released after it,
// without their blocks ever being called.
void reset_files() {
    std::deque<Panel> panels;
    {
        std::lock_guard lock(files().mutex);
        files().opened_urls.clear();
        files().revealed.clear();
        files().recent_documents.clear();
        files().applications.clear();
        files().registration_error.reset();
        files().registered_schemes.clear();
        panels.swap(files().panels);
    }
    for (Panel& panel : panels) {
        _Block_release(panel.block);
        send(panel.panel, sel_named("release"));
    }
}

}  // namespace testing

}  // namespace macos_services
