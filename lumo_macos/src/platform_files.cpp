// URLs, URL schemes, incoming URLs, the open and save panels, revealing and opening files, the
// recent documents and the bundle's auxiliary executables. The panels start on the main thread
// one turn later; reveal and open run on worker queues, and `open` is reaped by a process
// source, so no worker waits for it however long the desktop's opener takes; the state lock only
// copies executors.
#include <AppKit/AppKit.h>
#include <dispatch/dispatch.h>
#include <sys/wait.h>

#include <cerrno>
#include <utility>

#include "base/os.hpp"
#include "lumo/support/fatal.hpp"
#include "lumo/support/log.hpp"
#include "lumo/support/utf8.hpp"
#include "lumo_apple/block_ptr.hpp"
#include "lumo_macos/callback_handover.hpp"
#include "lumo_macos/objc_classes.hpp"
#include "lumo_macos/platform_files.hpp"
#include "platform_state.hpp"
#include "system_classes.hpp"
#include "task_runtime/future.hpp"

namespace lumo_macos {

using lumo_apple::BlockPtr;

namespace {

// Classes resolved by name once through CachedClass and shared by the open panel, the save panel
// and the recent-documents call below.
CachedClass ns_open_panel("NSOpenPanel");
CachedClass ns_save_panel("NSSavePanel");
CachedClass ns_document_controller("NSDocumentController");

// Fetched again on every call rather than kept, so callers on any queue just ask for it when they
// need it.
id workspace() { return class_send<id>(ns_workspace_class.get(), "sharedWorkspace"); }

// The path of a file URL, or none.
std::optional<std::filesystem::path> path_of(id url) {
    // A nil URL and a non-file URL (an http one, say) both give none, and the panel readers then
    // skip that entry instead of failing.
    if (!url || !msg_send<BOOL>(url, "isFileURL"))
        return std::nullopt;
    // fileSystemRepresentation can hand back null, so the pointer is checked before a path is
    // built from it.
    const char* representation = msg_send<const char*>(url, "fileSystemRepresentation");
    if (!representation)
        return std::nullopt;
    return std::filesystem::path(representation);
}

// Wraps a plain callable in a coroutine that runs it once and ends, and detaches it so nothing
// awaits it. The coroutine lambda captures nothing, so the job lives only as its by-value
// parameter inside the coroutine frame.
template <class F>
void spawn_in_background(lumo::BackgroundExecutor executor, F work) {
    executor
        .spawn_with_priority(lumo::Priority::Default,
                             [](F job) -> task_runtime::Future<void> {
                                 job();
                                 co_return;
                             }(std::move(work)))
        .detach();
}

// The main-thread twin of spawn_in_background: the job runs on the foreground executor in a later
// turn, with no priority given.
template <class F>
void spawn_on_main(lumo::ForegroundExecutor executor, F work) {
    executor
        .spawn([](F job) -> task_runtime::Future<void> {
            job();
            co_return;
        }(std::move(work)))
        .detach();
}

// An empty answer means nothing was ever sent, and it becomes a failure carrying the cancellation
// text; any sent result is passed through as it is.
task_runtime::Future<lumo::Result<void>> await_registration(
    task_runtime::oneshot::Receiver<lumo::Result<void>> receiver) {
    std::optional<lumo::Result<void>> answer = co_await std::move(receiver);
    if (!answer)
        co_return lumo::fail("the URL scheme registration was cancelled");
    co_return std::move(*answer);
}

// Runs a file panel, kept until it answers, and sends what `read` makes of its answer once
// (a completion handler called again sends nothing).
template <class Answer, class Read>
void begin_panel(id panel, task_runtime::oneshot::Sender<Answer> sender, Read read) {
    // This retain keeps the panel alive until its answer; the single matching release happens in
    // the completion's first call.
    msg_send(panel, "retain");
    auto completion = BlockPtr<void(NSInteger)>::make(
        [panel, read = std::move(read), sender = std::optional(std::move(sender))](NSInteger response) mutable {
            if (!sender)
                return;
            auto taken = std::move(*sender);
            sender.reset();
            // read runs before the release, so it can still query the panel's URLs.
            auto answer = read(panel, response);
            msg_send(panel, "release");
            (void)taken.send(Answer(std::move(answer)));
        });
    msg_send(panel, "beginWithCompletionHandler:", completion.get());
}

}  // namespace

// ---- Rules ----

std::filesystem::path fix_saved_extension(std::filesystem::path path, OsVersion version) {
    // Splits the file name at every dot: "notes.txt.txt" gives "notes", "txt", "txt", so the rule
    // below drops the last extension on 15.0 or later. "a.tar.gz" is kept, because "tar" does not
    // start with "gz"; a name with one dot or with three dots is never changed.
    std::string name = path.filename().string();
    std::vector<std::string_view> parts;
    std::string_view rest(name);
    // Each pass takes the text before the next dot and then drops it along with the dot; the text
    // after the last dot is pushed afterwards, so n dots always yield n+1 parts.
    for (std::size_t dot; (dot = rest.find('.')) != std::string_view::npos; rest.remove_prefix(dot + 1))
        parts.push_back(rest.substr(0, dot));
    parts.push_back(rest);
    if (parts.size() == 3 && parts[1].starts_with(parts[2]) && version >= OsVersion{15, 0, 0})
        path.replace_extension();
    return path;
}

// Forwards argv and the lookup mode unchanged. On failure the start error's value is wrapped as an
// errno error labelled "posix_spawn"; on success the child's pid is returned.
lumo::Result<pid_t> start_program(const std::vector<std::string>& argv, ProgramLookup lookup) {
    base::os::ProgramStart start;
    start.arguments = argv;
    start.lookup = lookup;
    auto child = base::os::start_program(start);
    if (!child)
        return std::unexpected(lumo::Error::from_errno(child.error().value(), "posix_spawn"));
    return *child;
}

namespace {

// A normal exit gives its own status. A death by signal gives 128 plus the signal number, so a
// child killed by SIGTERM (15) reports 143.
int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// A started `open`, reaped when its process source says it has exited.
struct OpenCommand {
    // Freed by open_command_exited, which is the only place that deletes it.
    pid_t child;
    // The process source watching the child; it is kept here so the handler can cancel and release
    // it.
    dispatch_source_t exited;
};

// Runs on a global queue once the child has exited, so WNOHANG does not miss it; EINTR is retried.
// Both a waitpid failure and a non-zero status are only logged. After that the source is cancelled
// so it delivers nothing more, its one reference is released and the context is deleted.
void open_command_exited(void* context) noexcept {
    auto* command = static_cast<OpenCommand*>(context);
    int status = 0;
    pid_t reaped;
    while ((reaped = waitpid(command->child, &status, WNOHANG)) < 0 && errno == EINTR) {}
    if (reaped < 0)
        lumo::log::error(PLATFORM_LOG, "invoking open command: {}",
                         lumo::Error::from_errno(errno, "waitpid").message());
    else if (exit_code(status) != 0)
        lumo::log::error(PLATFORM_LOG, "open command exited with status {}", exit_code(status));
    dispatch_source_cancel(command->exited);
    dispatch_release(command->exited);
    delete command;
}

}  // namespace

// Blocks the calling thread until the child ends. waitpid is retried on EINTR; any other waitpid
// error is returned instead of a status.
lumo::Result<int> run_and_wait(const std::vector<std::string>& argv) {
    auto child = start_program(argv);
    if (!child)
        return std::unexpected(std::move(child.error()));
    int status = 0;
    while (waitpid(*child, &status, 0) < 0)
        if (errno != EINTR)
            return std::unexpected(lumo::Error::from_errno(errno, "waitpid"));
    return exit_code(status);
}

// ---- Platform operations ----

void MacPlatform::open_url(std::string_view url) {
    AutoreleasePool pool;
    // alloc/init returns an owned URL, or nil when the text cannot be parsed; the owned one is
    // released after the open request.
    id ns = msg_send<id>(class_send<id>(ns_url_class.get(), "alloc"), "initWithString:", ns_string(url));
    if (!ns) {
        lumo::log::error(PLATFORM_LOG, "Failed to create NSURL from string: {}", url);
        return;
    }
    msg_send<BOOL>(workspace(), "openURL:", ns);
    msg_send(ns, "release");
}

// Checks run in order: OS version, bundle identifier, then installed application. Each failure
// returns an already-finished task, and the completion handler is never made in that case.
lumo::Task<lumo::Result<void>> MacPlatform::register_url_scheme(std::string_view scheme) {
    AutoreleasePool pool;
    auto [sender, receiver] = task_runtime::oneshot::channel<lumo::Result<void>>();
    using Ready = lumo::Task<lumo::Result<void>>;
    if (os_version() < OsVersion{12, 0, 0})
        return Ready::ready(lumo::fail("macOS 12.0 or later is required to register URL schemes"));
    id identifier = msg_send<id>(class_send<id>(ns_bundle_class.get(), "mainBundle"), "bundleIdentifier");
    if (!identifier)
        return Ready::ready(lumo::fail("Can only register URL scheme in bundled apps"));
    id application = msg_send<id>(workspace(), "URLForApplicationWithBundleIdentifier:", identifier);
    if (!application)
        return Ready::ready(lumo::fail("Cannot register URL scheme until app is installed"));
    // The sender sits in an optional so that only the completion's first call sends anything.
    auto completion = BlockPtr<void(id)>::make([sender = std::optional(std::move(sender))](id error) mutable {
        if (!sender)
            return;
        auto taken = std::move(*sender);
        sender.reset();
        // A nil error means the registration worked; otherwise the failure carries the error's
        // localized description.
        if (!error)
            (void)taken.send(lumo::Result<void>{});
        else
            (void)taken.send(lumo::fail(
                fmt::format("Failed to register: {}", text_or_empty(msg_send<id>(error, "localizedDescription")))));
    });
    msg_send(workspace(), "setDefaultApplicationAtURL:toOpenURLsWithScheme:completionHandler:", application,
             ns_string(scheme), completion.get());
    // The returned task waits on the receiver from a background worker, so the caller's thread is
    // never blocked.
    return background_executor().spawn_with_priority(lumo::Priority::Default, await_registration(std::move(receiver)));
}

lumo::Receiver<lumo::Result<std::optional<std::vector<std::filesystem::path>>>> MacPlatform::prompt_for_paths(
    lumo::PathPromptOptions options) {
    using Answer = lumo::Result<std::optional<std::vector<std::filesystem::path>>>;
    auto [sender, receiver] = task_runtime::oneshot::channel<Answer>();
    // The panel is built and started on the main thread in a later turn; the receiver goes back to
    // the caller right away.
    spawn_on_main(foreground_executor(), [options = std::move(options), sender = std::move(sender)]() mutable {
        AutoreleasePool pool;
        id panel = class_send<id>(ns_open_panel.get(), "openPanel");
        msg_send(panel, "setCanChooseDirectories:", BOOL(options.directories));
        msg_send(panel, "setCanChooseFiles:", BOOL(options.files));
        msg_send(panel, "setAllowsMultipleSelection:", BOOL(options.multiple));
        msg_send(panel, "setCanCreateDirectories:", BOOL(YES));
        // Aliases are not resolved, so a chosen alias comes back as the alias file's own path.
        msg_send(panel, "setResolvesAliases:", BOOL(NO));
        if (options.prompt)
            msg_send(panel, "setPrompt:", ns_string(options.prompt->view()));
        // OK gives a list, which is empty if no chosen URL is a file URL. Any other response gives
        // none, so cancelling is not an error.
        begin_panel(panel, std::move(sender), [](id answered_panel, NSInteger response) {
            std::optional<std::vector<std::filesystem::path>> answer;
            if (response == NSModalResponseOK) {
                answer.emplace();
                id urls = msg_send<id>(answered_panel, "URLs");
                NSUInteger count = msg_send<NSUInteger>(urls, "count");
                for (NSUInteger i = 0; i < count; ++i)
                    if (auto path = path_of(msg_send<id>(urls, "objectAtIndex:", i)))
                        answer->push_back(std::move(*path));
            }
            return answer;
        });
    });
    return std::move(receiver);
}

lumo::Receiver<lumo::Result<std::optional<std::filesystem::path>>> MacPlatform::prompt_for_new_path(
    std::filesystem::path directory, std::optional<std::string> suggested_name) {
    using Answer = lumo::Result<std::optional<std::filesystem::path>>;
    auto [sender, receiver] = task_runtime::oneshot::channel<Answer>();
    spawn_on_main(foreground_executor(), [directory = std::move(directory), suggested_name = std::move(suggested_name),
                                          sender = std::move(sender)]() mutable {
        AutoreleasePool pool;
        id panel = class_send<id>(ns_save_panel.get(), "savePanel");
        // The panel opens in the given directory, which is passed as a directory URL.
        msg_send(panel, "setDirectoryURL:",
                 class_send<id>(ns_url_class.get(), "fileURLWithPath:isDirectory:", ns_string(directory.string()),
                                BOOL(YES)));
        if (suggested_name)
            msg_send(panel, "setNameFieldStringValue:", ns_string(*suggested_name));
        // Only OK with a file URL gives a path, and that path goes through fix_saved_extension
        // using the OS version read at answer time.
        begin_panel(panel, std::move(sender), [](id answered_panel, NSInteger response) {
            std::optional<std::filesystem::path> answer;
            if (response == NSModalResponseOK)
                if (auto path = path_of(msg_send<id>(answered_panel, "URL")))
                    answer = fix_saved_extension(std::move(*path), os_version());
            return answer;
        });
    });
    return std::move(receiver);
}

void MacPlatform::reveal_path(const std::filesystem::path& path) {
    // The path is copied as a string, so the worker never refers to the caller's object.
    spawn_in_background(background_executor(), [path = path.string()] {
        // A path that is no text cannot be named to the Finder; selecting "" would show nothing.
        if (!lumo::utf8::is_valid(path)) {
            lumo::log::error(PLATFORM_LOG, "not revealing a path that is not UTF-8: {}", lumo::utf8::lossy(path));
            return;
        }
        AutoreleasePool pool;
        msg_send<BOOL>(workspace(), "selectFile:inFileViewerRootedAtPath:", ns_string(path), ns_string(""));
    });
}

void MacPlatform::open_with_system(const std::filesystem::path& path) {
    spawn_in_background(background_executor(), [path = path.string()] {
        // The system's own `open`, by its path: whatever PATH finds first may be another program.
        auto child = start_program({"/usr/bin/open", "--", path});
        if (!child) {
            lumo::log::error(PLATFORM_LOG, "invoking open command: {}", child.error().message());
            return;
        }
        // Reaped once it exits, which may be long after (it waits for the desktop's opener):
        // a worker that waited would be one fewer for everything else.
        dispatch_source_t exited =
            dispatch_source_create(DISPATCH_SOURCE_TYPE_PROC, static_cast<uintptr_t>(*child), DISPATCH_PROC_EXIT,
                                   dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0));
        if (!exited)
            lumo::fatal("function was marked as returning non-null, but actually returned NULL");
        // The heap context is owned by the handler from here on.
        dispatch_set_context(exited, new OpenCommand{*child, exited});
        dispatch_source_set_event_handler_f(exited, open_command_exited);
        // A new source starts suspended; it watches nothing until it is resumed.
        dispatch_resume(exited);
    });
}

void MacPlatform::add_recent_document(const std::filesystem::path& path) {
    std::string text = path.string();
    // A path that is not UTF-8 is dropped without any log, unlike reveal_path.
    if (!lumo::utf8::is_valid(text))
        return;
    AutoreleasePool pool;
    id controller = class_send<id>(ns_document_controller.get(), "sharedDocumentController");
    msg_send(controller,
             "noteNewRecentDocumentURL:", class_send<id>(ns_url_class.get(), "fileURLWithPath:", ns_string(text)));
}

// Fails in order: no main bundle, then no such executable, then a URL that has no file-system
// form.
lumo::Result<std::filesystem::path> MacPlatform::path_for_auxiliary_executable(std::string_view name) {
    AutoreleasePool pool;
    id bundle = class_send<id>(ns_bundle_class.get(), "mainBundle");
    if (!bundle)
        return lumo::fail("app is not running inside a bundle");
    id url = msg_send<id>(bundle, "URLForAuxiliaryExecutable:", ns_string(name));
    if (!url)
        return lumo::fail("resource not found");
    const char* representation = msg_send<const char*>(url, "fileSystemRepresentation");
    if (!representation) {
        // The error text falls back to "" when the URL has no UTF-8 form.
        const char* text = msg_send<const char*>(msg_send<id>(url, "absoluteString"), "UTF8String");
        return lumo::fail(fmt::format("url is not a file path: {}", lumo::utf8::lossy(text ? text : "")));
    }
    return std::filesystem::path(representation);
}

// ---- The delegate's incoming URLs ----

namespace {

// Implements application:openURLs: on the delegate. Each URL becomes its absoluteString; an entry
// with no text or invalid UTF-8 is logged and skipped, and the rest keep their order. The list
// then goes to the state's open_urls callback through call_keeping_replacement on the state's
// mutex.
void open_urls(id self, SEL, id, id urls) noexcept {
    MacPlatform& platform = platform_of(self);
    std::vector<std::string> texts;
    NSUInteger count = msg_send<NSUInteger>(urls, "count");
    for (NSUInteger i = 0; i < count; ++i) {
        id text = msg_send<id>(msg_send<id>(urls, "objectAtIndex:", i), "absoluteString");
        const char* utf8 = text ? msg_send<const char*>(text, "UTF8String") : nullptr;
        if (!utf8 || !lumo::utf8::is_valid(utf8)) {
            lumo::log::error(PLATFORM_LOG, "error converting path to string: {}", "invalid utf-8");
            continue;
        }
        texts.emplace_back(utf8);
    }
    call_keeping_replacement(platform.state().mutex, platform.state().open_urls, std::move(texts));
}

}  // namespace

void add_url_handlers(Class delegate) {
    // The encoding "v@:@@" means a void return with self, _cmd, the application and the URL array.
    class_addMethod(delegate, sel_registerName("application:openURLs:"), reinterpret_cast<IMP>(open_urls), "v@:@@");
}

}  // namespace lumo_macos
