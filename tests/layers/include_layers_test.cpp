// Reads every #include line of the product's folders and checks it against one table of the
// edges the layers allow, so that a layer never comes to stand on one above it.
//
// A file belongs to a part: a module (`distrib`, `launcher`, ...), a layer of the framework
// (`lumo/<layer>`, from the folder under include/lumo, src or tests), a stand-in library, or the
// test support (tests/support). Files under a part's tests/ folder are that part's tests: they
// may include what the part may, the part itself and the test support.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TEST_SUPPORT = "test support";

// The whole table: what each part may include besides itself. A part with no row may not
// exist; a folder that appears without a row fails until its row is written here.
const std::map<std::string, std::set<std::string, std::less<>>, std::less<>> MAY_INCLUDE = {
    {"base", {}},
    {"distrib", {"base"}},
    {"launcher", {"distrib", "base", "macos_services"}},
    // The launcher window: the framework and the headless library under it; its program entry
    // starts the application through the framework's macOS entry.
    {"launcher/window",
     {"launcher", "lumo_platform", "lumo/elements", "lumo/window", "lumo/runtime", "lumo/platform", "lumo/text",
      "lumo/foundation", "lumo/support", "distrib", "base", "flex_layout", "task_runtime", "macos_services"}},

    // The framework, from the bottom up.
    {"lumo/support", {"base", "task_runtime"}},
    {"lumo/foundation", {"lumo/support", "base", "flex_layout", "task_runtime"}},
    {"lumo/text", {"lumo/foundation", "lumo/support", "base", "flex_layout", "task_runtime"}},
    {"lumo/platform", {"lumo/text", "lumo/foundation", "lumo/support", "base", "flex_layout", "task_runtime"}},
    {"lumo/runtime",
     {"lumo/platform", "lumo/text", "lumo/foundation", "lumo/support", "base", "flex_layout", "task_runtime"}},
    {"lumo/window",
     {"lumo/runtime", "lumo/platform", "lumo/text", "lumo/foundation", "lumo/support", "base", "flex_layout",
      "task_runtime"}},
    {"lumo/elements",
     {"lumo/window", "lumo/runtime", "lumo/platform", "lumo/text", "lumo/foundation", "lumo/support", "base",
      "flex_layout", "task_runtime"}},
    // The framework's action registrations, linked into every program: they may name an action
    // of any layer.
    {"lumo/registrations",
     {"lumo/elements", "lumo/window", "lumo/runtime", "lumo/platform", "lumo/text", "lumo/foundation", "lumo/support",
      "base", "flex_layout", "task_runtime"}},

    // The macOS layer's Apple half: the framework's platform interfaces over the system's services.
    {"lumo_apple",
     {"lumo/platform", "lumo/text", "lumo/foundation", "lumo/support", "base", "flex_layout", "task_runtime",
      "macos_services"}},

    // The macOS layer, over the framework and the macOS services.
    {"lumo_macos",
     {"lumo/window", "lumo/runtime", "lumo/platform", "lumo/text", "lumo/foundation", "lumo/support", "base",
      "flex_layout", "task_runtime", "lumo_apple", "macos_services"}},

    // The application entry, over the macOS layer.
    {"lumo_platform",
     {"lumo_macos", "lumo/window", "lumo/runtime", "lumo/platform", "lumo/text", "lumo/foundation", "lumo/support",
      "base", "flex_layout", "task_runtime", "lumo_apple", "macos_services"}},

    // Stand-ins for platform services and libraries: independent, they include nothing of ours.
    {"task_runtime", {}},
    {"flex_layout", {}},
    {"macos_services", {}},
};

// The one edge from the runtime up to the windows: the App owns its windows (in its window
// slots) and holds the drag in progress, whose view is a window-level AnyView. Two runtime tests
// play a draw focusing an element and key dispatch leaving pending input, on the window's parts.
const std::set<std::pair<std::string, std::string>, std::less<>> ALLOWED_UPWARD = {
    {"lumo/include/lumo/runtime/app.hpp", "lumo/window/window.hpp"},
    {"lumo/include/lumo/runtime/app.hpp", "lumo/window/drag.hpp"},
    {"lumo/include/lumo/runtime/app.hpp", "lumo/window/window_host.hpp"},
    {"lumo/tests/runtime/app_effects_test.cpp", "window/window_parts.hpp"},
    {"lumo/tests/runtime/app_services_test.cpp", "window/window_parts.hpp"},
};

// The folders whose files are checked; one that does not exist yet has no files.
const std::vector<std::string> CHECKED_FOLDERS = {
    "base",       "distrib",    "launcher",     "lumo",        "lumo_platform",
    "lumo_apple", "lumo_macos", "task_runtime", "flex_layout", "macos_services",
};

// Include paths starting with one of these name a part without being a file of the tree
// (generated headers, or a path given through an include directory).
const std::set<std::string, std::less<>> MODULE_PREFIXES = {
    "base",       "distrib",      "launcher",    "lumo_platform",  "lumo_apple",
    "lumo_macos", "task_runtime", "flex_layout", "macos_services", "launcher_window",
};

// The path of an #include line ("<...>" or "\"...\""), and whether it is quoted; none for
// any other line.
std::optional<std::pair<std::string, bool>> included_by(std::string_view line) {
    auto skip_blanks = [&] {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
    };
    skip_blanks();
    if (!line.starts_with('#'))
        return std::nullopt;
    line.remove_prefix(1);
    skip_blanks();
    if (!line.starts_with("include"))
        return std::nullopt;
    line.remove_prefix(std::string_view("include").size());
    skip_blanks();
    if (line.empty() || (line.front() != '"' && line.front() != '<'))
        return std::nullopt;
    const bool quoted = line.front() == '"';
    const auto end = line.find(quoted ? '"' : '>', 1);
    if (end == std::string_view::npos)
        return std::nullopt;
    return std::pair{std::string(line.substr(1, end - 1)), quoted};
}

struct Owner {
    std::string part;
    bool is_test = false;
};

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    for (const auto& piece : fs::path(path))
        parts.push_back(piece.generic_string());
    return parts;
}

// The part of a file, from its path relative to the source root.
Owner owner_of(std::string_view relative) {
    const auto parts = components(relative);
    if (parts.size() >= 2 && parts[0] == "tests" && parts[1] == "support")
        return {std::string(TEST_SUPPORT), false};
    const bool is_test = std::find(parts.begin() + 1, parts.end(), "tests") != parts.end();
    if (parts[0] == "launcher" && parts.size() > 1 && parts[1] == "window")
        return {"launcher/window", is_test};
    if (parts[0] != "lumo")
        return {parts[0], is_test};
    // lumo/include/lumo/<layer>/..., lumo/src/<layer>/..., lumo/tests/<layer>/..., lumo/registrations/...
    std::size_t layer_at = 2;
    if (parts.size() > 1 && parts[1] == "include")
        layer_at = 3;
    if (parts.size() > 1 && parts[1] == "registrations")
        return {"lumo/registrations", false};
    // A file directly under include/lumo, src or tests sits in no layer: "lumo" has no row.
    if (parts.size() <= layer_at + 1)
        return {"lumo", is_test};
    return {"lumo/" + parts[layer_at], is_test};
}

// The part an include path names when it is not a file of the tree: "lumo/<layer>/x.hpp",
// "lumo_test/..." (the test platform) or "<module>/...". None for the system and libraries.
std::optional<std::string> part_named_by(std::string_view include) {
    const auto parts = components(include);
    if (parts.size() < 2)
        return std::nullopt;
    if (parts[0] == "lumo")
        return parts.size() >= 3 ? "lumo/" + parts[1] : std::string("lumo");
    if (parts[0] == "lumo_test")
        return std::string(TEST_SUPPORT);
    if (parts[0] == "launcher_window")
        return std::string("launcher/window");
    if (MODULE_PREFIXES.contains(parts[0]))
        return parts[0];
    return std::nullopt;
}

class IncludeChecker {
public:
    explicit IncludeChecker(fs::path root) : root_(std::move(root)) {
        for (const auto& folder : CHECKED_FOLDERS)
            collect(folder, checked_);
        std::vector<std::string> support;
        collect("tests/support", support);
        known_.insert(checked_.begin(), checked_.end());
        known_.insert(support.begin(), support.end());
    }

    std::size_t checked_files() const { return checked_.size(); }

    // One line per include that the table does not allow.
    std::vector<std::string> violations() const {
        std::vector<std::string> found;
        std::set<std::pair<std::string, std::string>, std::less<>> upward_used;
        for (const auto& file : checked_) {
            const Owner from = owner_of(file);
            std::ifstream in(root_ / file);
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                const auto included = included_by(line);
                if (!included)
                    continue;
                const auto& [include, quoted] = *included;
                const auto to = target_of(file, include, quoted);
                if (!to || allowed(from, *to))
                    continue;
                if (ALLOWED_UPWARD.contains(std::pair{file, include})) {
                    upward_used.emplace(file, include);
                    continue;
                }
                found.push_back(fmt::format("{}:{}: {} may not include {} (\"{}\")", file, number,
                                            from.is_test ? from.part + " tests" : from.part, *to, include));
            }
        }
        // An allowed edge that nothing takes any more is a stale line of the table.
        for (const auto& [file, include] : ALLOWED_UPWARD)
            if (known_.contains(file) && !upward_used.contains(std::pair{file, include}))
                found.push_back(fmt::format("{}: the allowed edge to \"{}\" is not taken any more", file, include));
        return found;
    }

private:
    void collect(const std::string& folder, std::vector<std::string>& into) const {
        std::error_code error;
        if (!fs::is_directory(root_ / folder, error))
            return;
        for (const auto& entry : fs::recursive_directory_iterator(root_ / folder)) {
            const auto extension = entry.path().extension();
            if (entry.is_regular_file() && (extension == ".hpp" || extension == ".cpp" || extension == ".h"))
                into.push_back(entry.path().lexically_relative(root_).generic_string());
        }
        std::sort(into.begin(), into.end());
    }

    // The part of the included file: a file beside the includer, a path that names a part, or
    // a file of the tree found through an include directory (the includer's own part first).
    std::optional<std::string> target_of(const std::string& includer, const std::string& include, bool quoted) const {
        if (quoted) {
            const auto beside = (fs::path(includer).parent_path() / include).lexically_normal().generic_string();
            if (known_.contains(beside))
                return owner_of(beside).part;
        }
        if (auto named = part_named_by(include))
            return named;
        if (!quoted)
            return std::nullopt;
        const std::string suffix = "/" + include;
        const std::string own_part = owner_of(includer).part;
        std::optional<std::string> any;
        for (const auto& candidate : known_) {
            if (!candidate.ends_with(suffix))
                continue;
            const std::string part = owner_of(candidate).part;
            if (part == own_part)
                return part;
            if (!any)
                any = part;
        }
        return any;
    }

    static bool allowed(const Owner& from, std::string_view to) {
        if (to == from.part)
            return true;
        if (to == TEST_SUPPORT)
            return from.is_test || from.part == TEST_SUPPORT;
        const auto row = MAY_INCLUDE.find(from.part);
        return row != MAY_INCLUDE.end() && row->second.contains(to);
    }

    fs::path root_;
    std::vector<std::string> checked_;
    std::set<std::string, std::less<>> known_;
};

TEST(IncludeLayers, EveryIncludeOfTheProductFollowsTheTable) {
    const IncludeChecker checker{fs::path(TESSAL_SOURCE_DIR)};
    // A wrong root would find nothing and pass.
    ASSERT_GT(checker.checked_files(), 100u);
    const auto found = checker.violations();
    std::string report;
    for (const auto& line : found)
        report += line + "\n";
    EXPECT_TRUE(found.empty()) << report;
}

// The checker itself, over small trees written for the case: it must name the file and line of
// a forbidden edge and stay quiet on an allowed one.
class IncludeCheckerTree : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / fmt::format("include_layers_{}_{}",
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                                        getpid());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    void write(const std::string& relative, const std::string& text) {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << text;
    }

    std::vector<std::string> violations() const { return IncludeChecker{root_}.violations(); }

    fs::path root_;
};

struct EdgeCase {
    const char* name;
    const char* file;
    const char* text;
    std::vector<std::string> expected;
};

TEST_F(IncludeCheckerTree, NamesFileAndLineOfEveryForbiddenEdge) {
    const std::vector<EdgeCase> cases = {
        {"downward include", "lumo/src/window/window.cpp", "#include \"lumo/runtime/app.hpp\"\n", {}},
        {"upward include",
         "lumo/include/lumo/foundation/scene.hpp",
         "#pragma once\n#include <vector>\n#include \"lumo/runtime/app.hpp\"\n",
         {"lumo/include/lumo/foundation/scene.hpp:3: lumo/foundation may not include lumo/runtime "
          "(\"lumo/runtime/app.hpp\")"}},
        {"runtime to window outside the App",
         "lumo/src/runtime/keymap.cpp",
         "  #  include \"lumo/window/window.hpp\"\n",
         {"lumo/src/runtime/keymap.cpp:1: lumo/runtime may not include lumo/window (\"lumo/window/window.hpp\")"}},
        {"stand-in including the framework",
         "task_runtime/src/task.cpp",
         "#include \"task_runtime/task.hpp\"\n#include \"lumo/support/log.hpp\"\n",
         {"task_runtime/src/task.cpp:2: task_runtime may not include lumo/support (\"lumo/support/log.hpp\")"}},
        {"product including test support",
         "lumo/src/platform/platform.cpp",
         "#include \"lumo_test/test_platform.hpp\"\n",
         {"lumo/src/platform/platform.cpp:1: lumo/platform may not include test support "
          "(\"lumo_test/test_platform.hpp\")"}},
        {"headless launcher including the framework",
         "launcher/src/main.cpp",
         "#include \"lumo/runtime/app.hpp\"\n",
         {"launcher/src/main.cpp:1: launcher may not include lumo/runtime (\"lumo/runtime/app.hpp\")"}},
        {"launcher window over the framework and the headless library",
         "launcher/window/src/home.cpp",
         "#include \"launcher_window/home.hpp\"\n#include \"lumo/runtime/app.hpp\"\n#include \"launcher/engine.hpp\"\n",
         {}},
        {"headless launcher including the window",
         "launcher/src/window_stub.cpp",
         "#include \"launcher_window/home.hpp\"\n",
         {"launcher/src/window_stub.cpp:1: launcher may not include launcher/window (\"launcher_window/home.hpp\")"}},
        {"test including test support and below",
         "lumo/tests/platform/menu_test.cpp",
         "#include \"lumo_test/test_platform.hpp\"\n#include \"lumo/support/cell.hpp\"\n",
         {}},
        {"test including above its layer",
         "lumo/tests/text/truncate_test.cpp",
         "#include <gtest/gtest.h>\n#include \"runtime/app_fixture.hpp\"\n",
         {"lumo/tests/text/truncate_test.cpp:2: lumo/text tests may not include lumo/runtime "
          "(\"runtime/app_fixture.hpp\")"}},
        {"header outside any layer",
         "lumo/include/lumo/loose.hpp",
         "#include \"lumo/support/error.hpp\"\n",
         {"lumo/include/lumo/loose.hpp:1: lumo may not include lumo/support (\"lumo/support/error.hpp\")"}},
        {"module below its table row",
         "distrib/src/paths.cpp",
         "#include \"launcher/files.hpp\"\n",
         {"distrib/src/paths.cpp:1: distrib may not include launcher (\"launcher/files.hpp\")"}},
        {"private header found beside the includer",
         "lumo/src/runtime/key_context.cpp",
         "#include \"../support/debug_escape.hpp\"\n",
         {}},
        {"commented-out include", "lumo/src/support/log.cpp", "// #include \"lumo/window/window.hpp\"\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_);
        write("lumo/src/support/debug_escape.hpp", "#pragma once\n");
        write("lumo/tests/runtime/app_fixture.hpp", "#include \"lumo/runtime/app.hpp\"\n");
        write(c.file, c.text);
        auto found = violations();
        // The fixture header never offends; only the case's file is under test.
        EXPECT_EQ(found, c.expected);
    }
}

TEST_F(IncludeCheckerTree, TheAppAloneMayIncludeTheWindowAndOnlyWhileItDoes) {
    write("lumo/include/lumo/runtime/app.hpp",
          "#include \"lumo/window/window.hpp\"\n#include \"lumo/window/drag.hpp\"\n");
    EXPECT_EQ(violations(), std::vector<std::string>{});

    write("lumo/include/lumo/runtime/app.hpp", "#include \"lumo/window/window.hpp\"\n");
    EXPECT_EQ(violations(), std::vector<std::string>{"lumo/include/lumo/runtime/app.hpp: the allowed edge to "
                                                     "\"lumo/window/drag.hpp\" is not taken any more"});
}

}  // namespace
