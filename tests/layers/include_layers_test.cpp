// Reads every #include line of the product's folders and checks it against the layer table of
// ARCHITECTURE.md (the rows of its Modules section and the rules listed under them), so that a
// layer never comes to stand on one above it and the map never says other than the code.
//
// A file belongs to a part: a module (`distrib`, `launcher`, ...), a layer of the framework
// (`lumo/<layer>`, from the folder under include/lumo, src or tests), a stand-in library, or the
// test support (tests/support). Files under a part's tests/ folder are that part's tests: they
// may include what the part may, the part itself and the test support.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The part given to files under tests/support and to includes starting with "lumo_test/". It has
// no row of the map, and allowed() lets only test files and the support itself reach it.
constexpr std::string_view TEST_SUPPORT = "test support";
// Every message about the map starts with this name, as "ARCHITECTURE.md:<line>: ...". The file
// itself is opened under TESSAL_SOURCE_DIR.
constexpr std::string_view MAP_FILE = "ARCHITECTURE.md";

using Names = std::set<std::string, std::less<>>;

// A rule inside a layer: files under `files` (a folder, ending in '/', or one file) include of
// `part` only the listed headers.
struct OnlyRule {
    // Matched by covers(). With a trailing '/', it is a prefix of root-relative file paths;
    // otherwise it is one exact path.
    std::string files;
    // Only includes that resolve to this part are narrowed by the rule. The same files' includes
    // of other parts are left to the table alone.
    std::string part;
    // Exact include spellings, compared with the text between the quotes rather than with a
    // resolved path.
    Names includes;
};

// The layer table as ARCHITECTURE.md writes it.
struct LayerMap {
    // What each part may include besides itself. A part with no row may not exist; a folder
    // that appears without a row fails until its row is written.
    std::map<std::string, Names, std::less<>> may_include;
    // Checked only after the table has allowed an edge, so these rules narrow what a row permits
    // and never widen it.
    std::vector<OnlyRule> only;
    // (file, include) edges the table would allow that a file must not take.
    std::set<std::pair<std::string, std::string>, std::less<>> cut;
    // One line per line of the map that cannot be read.
    std::vector<std::string> errors;
};

// Only spaces and tabs are stripped, from both ends; an all-blank text comes back empty.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The text without its parenthesised remarks.
std::string without_remarks(std::string_view text) {
    std::string kept;
    // Parentheses nest by depth. An unmatched ')' is kept as text, and an unclosed '(' drops the
    // rest. For example, "`base`, `task_runtime` (the runtime's `futures`)" becomes "`base`,
    // `task_runtime` ", so a name quoted inside a remark is never read as a part.
    int depth = 0;
    for (char c : text) {
        if (c == '(')
            ++depth;
        else if (c == ')' && depth > 0)
            --depth;
        else if (depth == 0)
            kept += c;
    }
    return kept;
}

// One name read by read_list. and_below marks "`x` and below", which resolve() expands into
// everything x may include.
struct ListItem {
    std::string name;
    bool and_below = false;
};

// A list of backticked names joined by commas and "and", each maybe followed by "and below";
// none when anything else is written there.
std::optional<std::vector<ListItem>> read_list(std::string_view text) {
    // Each step consumes one of three things: a backticked name (with an optional " and below"), a
    // comma, or "and ". Anything else, or an unclosed backtick, gives nullopt. Separators are not
    // required, so "`a` `b`" also reads as two names. For example, "`a`, `b` and below and `c`"
    // gives a, b marked below, and c.
    std::vector<ListItem> items;
    text = trimmed(text);
    while (!text.empty()) {
        if (text.front() == '`') {
            const auto end = text.find('`', 1);
            if (end == std::string_view::npos)
                return std::nullopt;
            items.push_back({std::string(text.substr(1, end - 1))});
            text.remove_prefix(end + 1);
            // Tested before trimming, so " and below" counts only when it follows the closing
            // backtick with exactly one space.
            if (text.starts_with(" and below")) {
                items.back().and_below = true;
                text.remove_prefix(std::string_view(" and below").size());
            }
        } else if (text.starts_with(",")) {
            text.remove_prefix(1);
        } else if (text.starts_with("and ")) {
            text.remove_prefix(4);
        } else {
            return std::nullopt;
        }
        text = trimmed(text);
    }
    // An empty list gives nullopt, so a blank cell or an "only" with nothing after it is reported
    // by the caller.
    if (items.empty())
        return std::nullopt;
    return items;
}

// The Modules section of the map: every row of its table (`| part | what | may include |`,
// the may-include cell a list, "nothing", or "anything" for parts outside the table) and every
// rule listed under it:
//   - `<files>` includes of `<part>` only `<header>`, ...: <why>
//   - `<file>` does not include `<header>`: <why>
LayerMap read_layer_map(std::istream& in) {
    // Parts named in one row form one layer: resolve() lets each of them include the others. line
    // is kept for messages about resolution that come after reading.
    LayerMap map;
    struct Row {
        std::vector<std::string> parts;
        std::vector<ListItem> items;
        int line;
    };
    std::vector<Row> rows;
    // Parts whose may-include cell starts with "anything". They get no may_include entry and are
    // checked afterwards only for also having a row.
    Names outside;
    // Set on every "## " heading, so reading spans "## Modules" up to the next level-two heading.
    // "### " lines do not match and stay inside the section.
    bool in_section = false;
    // The first table line of the section is taken as the column names, whatever it says. This
    // happens once, so a later table's header line would be read as a row.
    bool seen_header = false;
    std::string text;
    auto error = [&](int line, std::string_view what) {
        map.errors.push_back(fmt::format("{}:{}: {}", MAP_FILE, line, what));
    };
    // number counts every line, including those outside the section, so messages point at the real
    // line of the map.
    for (int number = 1; std::getline(in, text); ++number) {
        std::string_view line = text;
        if (line.starts_with("## ")) {
            in_section = line == "## Modules";
            continue;
        }
        if (!in_section)
            continue;
        // Cells are cut at each '|' after the first. Text after the last '|' is dropped, so a row
        // lacking its closing '|' loses a cell and fails the three-cell check.
        if (line.starts_with("|")) {
            std::vector<std::string_view> cells;
            for (std::size_t at = 1; at < line.size();) {
                const auto end = line.find('|', at);
                if (end == std::string_view::npos)
                    break;
                cells.push_back(trimmed(line.substr(at, end - at)));
                at = end + 1;
            }
            if (!seen_header) {
                seen_header = true;  // the column names
                continue;
            }
            // The separator line holds only '|', '-', ':' and spaces. It is recognised after the
            // header flag, so it is skipped wherever it stands.
            if (line.find_first_not_of("|-: ") == std::string_view::npos)
                continue;  // the line under the column names
            // The header line is exempt from this check; every later row must split into exactly
            // three cells.
            if (cells.size() != 3) {
                error(number, "a row of the layer table has three cells");
                continue;
            }
            // The first cell must be a plain list of names: "and below" there is refused, like
            // prose.
            const auto parts = read_list(cells[0]);
            // Remarks are removed from the may-include cell only. The middle cell is never read.
            const std::string may = without_remarks(cells[2]);
            if (!parts || std::any_of(parts->begin(), parts->end(), [](const auto& p) { return p.and_below; })) {
                error(number, "the first cell names the row's parts: `part` or `part` and `part`");
                continue;
            }
            // Tested on the cell without its remarks: "anything (outside the table)" becomes
            // "anything ", which matches.
            if (trimmed(may).starts_with("anything")) {
                for (const auto& part : *parts)
                    outside.insert(part.name);
                continue;
            }
            Row row{{}, {}, number};
            for (const auto& part : *parts)
                row.parts.push_back(part.name);
            // "nothing" leaves items empty. The part still gets an empty entry in may_include,
            // unlike the parts outside the table, which get none.
            if (trimmed(may) != "nothing") {
                auto items = read_list(may);
                if (!items) {
                    error(number,
                          "the may-include cell is \"nothing\", \"anything\" or a list of `part` and "
                          "`part` and below");
                    continue;
                }
                row.items = std::move(*items);
            }
            // Rows are resolved only after the whole file is read, so a row may name parts whose
            // rows come later.
            rows.push_back(std::move(row));
        } else if (line.starts_with("- ")) {
            // The rule ends at its first colon; what follows says why.
            const std::string_view rule = trimmed(line.substr(2, line.find(": ") - 2));
            // " includes of " is tried first, so a line holding both phrases is read as an
            // only-rule.
            const auto only_at = rule.find(" includes of ");
            const auto not_at = rule.find(" does not include ");
            if (only_at != std::string_view::npos) {
                // For example, the tail is "`lumo/window` only `lumo/window/a.hpp` and
                // `lumo/window/b.hpp`".
                const std::string_view tail = rule.substr(only_at + std::string_view(" includes of ").size());
                const auto only = tail.find(" only ");
                const auto files = read_list(rule.substr(0, only_at));
                const auto part = read_list(tail.substr(0, only));
                // Without " only " there is no header list, and the line falls through to the
                // error. The 6 is the length of " only ".
                const auto includes = only == std::string_view::npos ? std::nullopt : read_list(tail.substr(only + 6));
                // Exactly one files name and one part are required, and a non-empty header list.
                // Any "and below" flags are ignored here.
                if (files && files->size() == 1 && part && part->size() == 1 && includes) {
                    OnlyRule read{files->front().name, part->front().name, {}};
                    for (const auto& include : *includes)
                        read.includes.insert(include.name);
                    // The continue skips the error below. Any line that reads as neither form
                    // reaches it, whichever phrase it held.
                    map.only.push_back(std::move(read));
                    continue;
                }
            } else if (not_at != std::string_view::npos) {
                // The files and the header are each one backticked name, and the header is stored
                // as written.
                const auto files = read_list(rule.substr(0, not_at));
                const auto include = read_list(rule.substr(not_at + std::string_view(" does not include ").size()));
                if (files && files->size() == 1 && include && include->size() == 1) {
                    // Compared in violations() with the raw include text, before any resolution.
                    map.cut.emplace(files->front().name, include->front().name);
                    continue;
                }
            }
            // Every "- " line inside the section must be a rule, so a prose bullet there is an
            // error. Lines starting otherwise, such as a wrapped continuation, are ignored.
            error(number,
                  "a rule reads \"- `files` includes of `part` only `header`, ...: why\" or \"- `file` does "
                  "not include `header`: why\"");
        }
    }
    // Also raised when the section is missing or holds only a header. This message carries no line
    // number.
    if (rows.empty())
        map.errors.push_back(fmt::format("{}: no layer table under \"## Modules\"", MAP_FILE));

    // Maps each part to its row. For a part named twice, the first row is kept and the later row's
    // line is reported.
    std::map<std::string, const Row*, std::less<>> row_of;
    for (const auto& row : rows)
        for (const auto& part : row.parts)
            if (!row_of.emplace(part, &row).second)
                error(row.line, fmt::format("`{}` has a row already", part));
    // "`part` and below": the part and all it may include, resolved from the rows down.
    std::set<std::string, std::less<>> resolving;
    // A memoised depth-first walk. map.may_include doubles as the memo, and resolving holds the
    // parts on the current path. The part must have a row, or at() throws; every caller checks
    // this first.
    std::function<const Names&(const std::string&)> resolve = [&](const std::string& part) -> const Names& {
        if (auto done = map.may_include.find(part); done != map.may_include.end())
            return done->second;
        Names names;
        const Row& row = *row_of.at(part);
        // Cycle: with `a` naming `b` and below, and `b` naming `a` and below, resolve("a") reaches
        // `a` again. It reports "`a` stands below itself" at a's line and returns a
        // default-inserted empty entry, so the walk ends.
        if (!resolving.insert(part).second) {
            error(row.line, fmt::format("`{}` stands below itself", part));
            return map.may_include[part];
        }
        // The other parts of the same row: one layer, each including the others.
        for (const auto& other : row.parts)
            if (other != part)
                names.insert(other);
        for (const auto& item : row.items) {
            // A name with no row is reported and left out entirely, even if it is marked "and
            // below".
            if (!row_of.contains(item.name)) {
                error(row.line, fmt::format("`{}` has no row", item.name));
                continue;
            }
            names.insert(item.name);
            // Expands transitively: `lumo/text` naming `lumo/support` and below gets support plus
            // base and task_runtime.
            if (item.and_below) {
                const Names& below = resolve(item.name);
                names.insert(below.begin(), below.end());
            }
        }
        resolving.erase(part);
        // Overwrites any empty entry left by a cycle. References handed out earlier stay valid
        // because std::map nodes do not move.
        return map.may_include[part] = std::move(names);
    };
    // Every row part is resolved, including parts that no other row reaches, so their errors are
    // reported too.
    for (const auto& [part, row] : row_of)
        resolve(part);
    // The "anything" rows never entered row_of, so a part in both is found by name here.
    for (const auto& part : outside)
        if (auto row = row_of.find(part); row != row_of.end())
            error(row->second->line, fmt::format("`{}` is both in and outside the table", part));
    return map;
}

LayerMap read_layer_map(const fs::path& file) {
    // The stream overload does the reading; this overload only opens the file.
    std::ifstream in(file);
    // An unreadable file gives a map with this one error and no rows, which the tests assert is
    // empty.
    if (!in)
        return LayerMap{{}, {}, {}, {fmt::format("{}: cannot be read", file.generic_string())}};
    return read_layer_map(in);
}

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
    // Lines are read one by one with no preprocessor, so an include under a false #if still
    // counts. Spaces and tabs are allowed before and after '#' and after "include", as in "  #
    // include".
    auto skip_blanks = [&] {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
    };
    skip_blanks();
    // A line starting with "//" fails here, so an include that is commented out is skipped.
    if (!line.starts_with('#'))
        return std::nullopt;
    line.remove_prefix(1);
    skip_blanks();
    // This is a prefix test, so "include" must follow the '#' and any blanks directly.
    if (!line.starts_with("include"))
        return std::nullopt;
    line.remove_prefix(std::string_view("include").size());
    skip_blanks();
    // Macro includes, and anything not opened by '"' or '<', are not read as includes.
    if (line.empty() || (line.front() != '"' && line.front() != '<'))
        return std::nullopt;
    const bool quoted = line.front() == '"';
    // The closing quote or '>' is searched from index 1. Text after it, such as a trailing
    // comment, is ignored.
    const auto end = line.find(quoted ? '"' : '>', 1);
    if (end == std::string_view::npos)
        return std::nullopt;
    return std::pair{std::string(line.substr(1, end - 1)), quoted};
}

// is_test is true for a file under a "tests" folder anywhere below the top level.
struct Owner {
    std::string part;
    bool is_test = false;
};

// Splits with std::filesystem path iteration, for example "lumo/src/runtime/app.cpp" into four
// pieces.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    for (const auto& piece : fs::path(path))
        parts.push_back(piece.generic_string());
    return parts;
}

// The part of a file, from its path relative to the source root.
Owner owner_of(std::string_view relative) {
    // The path must be non-empty. The top-level folder is the part, except for tests/support,
    // launcher/window and lumo.
    const auto parts = components(relative);
    if (parts.size() >= 2 && parts[0] == "tests" && parts[1] == "support")
        return {std::string(TEST_SUPPORT), false};
    // The search starts at component 1, so a top-level "tests" folder does not make its files
    // tests of some part.
    const bool is_test = std::find(parts.begin() + 1, parts.end(), "tests") != parts.end();
    if (parts[0] == "launcher" && parts.size() > 1 && parts[1] == "window")
        return {"launcher/window", is_test};
    if (parts[0] != "lumo")
        return {parts[0], is_test};
    // lumo/include/lumo/<layer>/..., lumo/src/<layer>/..., lumo/tests/<layer>/..., lumo/registrations/...
    std::size_t layer_at = 2;
    // With include, "lumo/include/lumo/foundation/scene.hpp" has its layer at index 3, giving
    // "lumo/foundation". Otherwise "lumo/src/runtime/app.cpp" has it at index 2, giving
    // "lumo/runtime".
    if (parts.size() > 1 && parts[1] == "include")
        layer_at = 3;
    // Registrations form their own part and are never counted as tests.
    if (parts.size() > 1 && parts[1] == "registrations")
        return {"lumo/registrations", false};
    // A file directly under include/lumo, src or tests sits in no layer: "lumo" has no row.
    if (parts.size() <= layer_at + 1)
        return {"lumo", is_test};
    // For example, "lumo/include/lumo/loose.hpp" has four pieces and falls into "lumo" above; a
    // fifth piece is needed to reach a layer.
    return {"lumo/" + parts[layer_at], is_test};
}

// The part an include path names when it is not a file of the tree: "lumo/<layer>/x.hpp",
// "lumo_test/..." (the test platform) or "<module>/...". None for the system and libraries.
std::optional<std::string> part_named_by(std::string_view include) {
    // A single piece, such as "vector", names nothing. "gtest/gtest.h" names nothing either, since
    // "gtest" is not a module prefix. "runtime/app_fixture.hpp" gets nullopt here and is left to
    // target_of's search of the tree.
    const auto parts = components(include);
    if (parts.size() < 2)
        return std::nullopt;
    // "lumo/x.hpp" has no layer folder and gives "lumo", a part that has no row.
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
    // checked_ gathers the product's files. known_ adds the test support's files, so they can be
    // resolved as targets without being checked themselves.
    IncludeChecker(fs::path root, const LayerMap& map) : root_(std::move(root)), map_(map) {
        for (const auto& folder : CHECKED_FOLDERS)
            collect(folder, checked_);
        std::vector<std::string> support;
        collect("tests/support", support);
        known_.insert(checked_.begin(), checked_.end());
        known_.insert(support.begin(), support.end());
    }

    // The main test uses this count to catch a wrong source root.
    std::size_t checked_files() const { return checked_.size(); }

    // One line per include that the map does not allow.
    std::vector<std::string> violations() const {
        // Messages accumulate in file order, then in line order within each file.
        std::vector<std::string> found;
        // Holds each (rule, header) pair that some covered file includes. It is keyed by the
        // rule's address, which holds because map_.only is not changed while the checker is in
        // use.
        std::set<std::pair<const OnlyRule*, std::string>, std::less<>> only_used;
        for (const auto& file : checked_) {
            const Owner from = owner_of(file);
            // A file that cannot be opened yields no lines and so no messages.
            std::ifstream in(root_ / file);
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                const auto included = included_by(line);
                if (!included)
                    continue;
                const auto& [include, quoted] = *included;
                // A cut is tested on the raw spelling, before resolution, so it applies even when
                // the include resolves to no part.
                if (map_.cut.contains(std::pair{file, include})) {
                    found.push_back(
                        fmt::format("{}:{}: may not include \"{}\" ({}'s rule)", file, number, include, MAP_FILE));
                    continue;
                }
                // System headers, libraries and unknown paths resolve to nothing and are not
                // checked.
                const auto to = target_of(file, include, quoted);
                if (!to)
                    continue;
                // The table is consulted first. A test file's message names "<part> tests", for
                // example "lumo/text tests".
                if (!allowed(from, *to)) {
                    found.push_back(fmt::format("{}:{}: {} may not include {} (\"{}\")", file, number,
                                                from.is_test ? from.part + " tests" : from.part, *to, include));
                    continue;
                }
                // Every rule that covers the file and restricts the target's part is applied. A
                // header missing from several such rules is reported once for each.
                for (const auto& rule : map_.only) {
                    if (!covers(rule, file) || *to != rule.part)
                        continue;
                    if (rule.includes.contains(include)) {
                        only_used.emplace(&rule, include);
                        continue;
                    }
                    found.push_back(fmt::format("{}:{}: may include of {} only what {}'s rule names (\"{}\")", file,
                                                number, rule.part, MAP_FILE, include));
                }
            }
        }
        // A header a rule allows that no file it covers includes any more is a stale rule.
        for (const auto& rule : map_.only) {
            // Only rules that cover at least one checked file are tested for stale headers, so a
            // rule whose folder has no files reports nothing.
            const bool covers_a_file =
                std::any_of(checked_.begin(), checked_.end(), [&](const auto& file) { return covers(rule, file); });
            for (const auto& include : rule.includes)
                if (covers_a_file && !only_used.contains(std::pair{&rule, include}))
                    found.push_back(fmt::format("{}: the rule of {} allows \"{}\", which none of its files includes",
                                                MAP_FILE, rule.files, include));
        }
        return found;
    }

    // A row of the map whose part has no file is a module that is gone.
    std::vector<std::string> rows_without_files() const {
        // The parts that actually have files. Test support and the parts outside the table have no
        // may_include entry, so they are never reported here.
        Names present;
        for (const auto& file : checked_)
            present.insert(owner_of(file).part);
        std::vector<std::string> found;
        for (const auto& [part, names] : map_.may_include)
            if (!present.contains(part))
                found.push_back(fmt::format("{}: the row of `{}` names no file of the tree", MAP_FILE, part));
        return found;
    }

private:
    // "lumo/include/lumo/runtime/" covers every file under that folder; a rule without the slash
    // covers one exact path.
    static bool covers(const OnlyRule& rule, std::string_view file) {
        return rule.files.ends_with('/') ? file.starts_with(rule.files) : file == rule.files;
    }

    void collect(const std::string& folder, std::vector<std::string>& into) const {
        // The error_code keeps a missing folder from throwing; such a folder simply contributes no
        // files.
        std::error_code error;
        if (!fs::is_directory(root_ / folder, error))
            return;
        for (const auto& entry : fs::recursive_directory_iterator(root_ / folder)) {
            const auto extension = entry.path().extension();
            // Only .hpp, .cpp and .h files are checked; other sources in these folders are
            // ignored.
            if (entry.is_regular_file() && (extension == ".hpp" || extension == ".cpp" || extension == ".h"))
                into.push_back(entry.path().lexically_relative(root_).generic_string());
        }
        // The whole list is sorted again after each folder, so checked_ ends up in sorted path
        // order.
        std::sort(into.begin(), into.end());
    }

    // The part of the included file: a file beside the includer, a path that names a part, or
    // a file of the tree found through an include directory (the includer's own part first).
    std::optional<std::string> target_of(const std::string& includer, const std::string& include, bool quoted) const {
        // A quoted include is first taken relative to the includer's folder and normalised. From
        // lumo/src/runtime, "../support/debug_escape.hpp" becomes
        // lumo/src/support/debug_escape.hpp, in lumo/support.
        if (quoted) {
            const auto beside = (fs::path(includer).parent_path() / include).lexically_normal().generic_string();
            if (known_.contains(beside))
                return owner_of(beside).part;
        }
        // Next, a path whose first folder names a part resolves to that part, for either form of
        // include.
        if (auto named = part_named_by(include))
            return named;
        // An angle-bracket include that names no part is a system or library header.
        if (!quoted)
            return std::nullopt;
        // The leading '/' keeps "app.hpp" from matching "myapp.hpp". For example,
        // "runtime/app_fixture.hpp" from a lumo/text test matches
        // lumo/tests/runtime/app_fixture.hpp, in lumo/runtime.
        const std::string suffix = "/" + include;
        const std::string own_part = owner_of(includer).part;
        std::optional<std::string> any;
        // A match in the includer's own part wins. Otherwise the first match in known_'s sorted
        // order decides.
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

    // A file may always include its own part. Test support is open only to tests and to the
    // support itself. Anything else must be in the part's resolved row, so a part without one
    // (such as "lumo") may include nothing else.
    bool allowed(const Owner& from, std::string_view to) const {
        if (to == from.part)
            return true;
        if (to == TEST_SUPPORT)
            return from.is_test || from.part == TEST_SUPPORT;
        const auto row = map_.may_include.find(from.part);
        return row != map_.may_include.end() && row->second.contains(to);
    }

    fs::path root_;
    // Held by reference: the LayerMap must outlive the checker.
    const LayerMap& map_;
    // Sorted root-relative paths of the files whose includes are checked.
    std::vector<std::string> checked_;
    // Every file the checker can resolve an include to: the checked files plus the test support.
    std::set<std::string, std::less<>> known_;
};

// Joins messages one per line for the failure output of the assertions.
std::string lines_of(const std::vector<std::string>& lines) {
    std::string joined;
    for (const auto& line : lines)
        joined += line + "\n";
    return joined;
}

TEST(IncludeLayers, EveryIncludeOfTheProductFollowsTheMap) {
    // The project's own map, read from the source root.
    const LayerMap map = read_layer_map(fs::path(TESSAL_SOURCE_DIR) / MAP_FILE);
    // Checking stops here if any map line is unreadable, so a misread map cannot pose as code
    // violations.
    ASSERT_TRUE(map.errors.empty()) << lines_of(map.errors);
    const IncludeChecker checker{fs::path(TESSAL_SOURCE_DIR), map};
    // A wrong root would find nothing and pass.
    ASSERT_GT(checker.checked_files(), 100u);
    const auto found = checker.violations();
    EXPECT_TRUE(found.empty()) << lines_of(found);
    // A row kept for a module whose folder is gone fails as well.
    const auto gone = checker.rows_without_files();
    EXPECT_TRUE(gone.empty()) << lines_of(gone);
}

// The checker itself, over small trees written for the case and the project's own map: it must
// name the file and line of a forbidden edge and stay quiet on an allowed one.
class IncludeCheckerTree : public ::testing::Test {
protected:
    // The folder name holds the test's name and the process id, so concurrent runs do not share a
    // tree.
    void SetUp() override {
        root_ = fs::temp_directory_path() / fmt::format("include_layers_{}_{}",
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                                        getpid());
        // Clears any tree left behind by an earlier run that stopped before TearDown.
        fs::remove_all(root_);
        fs::create_directories(root_);
        // The checker runs on the real map, so each case follows the project's actual rows and
        // rules.
        map_ = read_layer_map(fs::path(TESSAL_SOURCE_DIR) / MAP_FILE);
        ASSERT_TRUE(map_.errors.empty()) << lines_of(map_.errors);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Creates the parent folders and overwrites any file already at that path.
    void write(const std::string& relative, const std::string& text) {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << text;
    }

    // A fresh checker per call sees the tree and map_ as they are now.
    std::vector<std::string> violations() const { return IncludeChecker{root_, map_}.violations(); }

    fs::path root_;
    LayerMap map_;
};

// expected is the exact list of messages, in order; an empty list means the include is allowed.
struct EdgeCase {
    const char* name;
    const char* file;
    const char* text;
    std::vector<std::string> expected;
};

TEST_F(IncludeCheckerTree, NamesFileAndLineOfEveryForbiddenEdge) {
    // Each case writes one file into an otherwise fixed tree and states the checker's full output.
    const std::vector<EdgeCase> cases = {
        {"downward include", "lumo/src/platform/menu.cpp", "#include \"lumo/support/cell.hpp\"\n", {}},
        {"window source including the App, one layer with it",
         "lumo/src/window/window_draw.cpp",
         "#include \"lumo/runtime/app.hpp\"\n",
         {}},
        {"runtime source including the window, one layer with it",
         "lumo/src/runtime/tab_controller.cpp",
         "  #  include \"lumo/window/window.hpp\"\n",
         {}},
        {"include the table allows but a rule forbids",
         "lumo/src/window/window.cpp",
         "#include \"lumo/window/window_host.hpp\"\n#include \"lumo/runtime/app.hpp\"\n",
         {"lumo/src/window/window.cpp:2: may not include \"lumo/runtime/app.hpp\" (ARCHITECTURE.md's rule)"}},
        {"upward include",
         "lumo/include/lumo/foundation/scene.hpp",
         "#pragma once\n#include <vector>\n#include \"lumo/runtime/app.hpp\"\n",
         {"lumo/include/lumo/foundation/scene.hpp:3: lumo/foundation may not include lumo/runtime "
          "(\"lumo/runtime/app.hpp\")"}},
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
        {"launcher window including the macOS layer",
         "launcher/window/src/home.cpp",
         "#include \"lumo_macos/window.hpp\"\n",
         {"launcher/window/src/home.cpp:1: launcher/window may not include lumo_macos (\"lumo_macos/window.hpp\")"}},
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
        // Each case starts from an empty tree, so no earlier case's file can add messages.
        fs::remove_all(root_);
        // Lets the "beside the includer" case resolve its relative path to a file of the tree.
        write("lumo/src/support/debug_escape.hpp", "#pragma once\n");
        // Gives "runtime/app_fixture.hpp" a file to resolve to by suffix. It sits among the
        // lumo/runtime tests, which may include both headers it names.
        write("lumo/tests/runtime/app_fixture.hpp",
              "#include \"lumo/runtime/app.hpp\"\n#include \"lumo/window/window.hpp\"\n");
        write(c.file, c.text);
        auto found = violations();
        // The fixture header never offends; only the case's file is under test.
        EXPECT_EQ(found, c.expected);
    }
}

TEST_F(IncludeCheckerTree, TheRuntimesHeadersNameOfTheWindowOnlyItsHostAndViewsAndOnlyWhileTheyDo) {
    write("lumo/include/lumo/runtime/app.hpp",
          "#include \"lumo/window/window_host.hpp\"\n#include \"lumo/window/any_view.hpp\"\n");
    EXPECT_EQ(violations(), std::vector<std::string>{});

    // Replacing any_view.hpp gives two messages: the unlisted include, and the rule's now-unused
    // any_view.hpp.
    write("lumo/include/lumo/runtime/app.hpp",
          "#include \"lumo/window/window_host.hpp\"\n#include \"lumo/window/window.hpp\"\n");
    EXPECT_EQ(violations(),
              (std::vector<std::string>{"lumo/include/lumo/runtime/app.hpp:2: may include of lumo/window only what "
                                        "ARCHITECTURE.md's rule names (\"lumo/window/window.hpp\")",
                                        "ARCHITECTURE.md: the rule of lumo/include/lumo/runtime/ allows "
                                        "\"lumo/window/any_view.hpp\", which none of its files includes"}));

    write("lumo/include/lumo/runtime/app.hpp",
          "#include \"lumo/window/window_host.hpp\"\n#include \"lumo/window/any_view.hpp\"\n");
    // With app.hpp back to the allowed pair, only the new header's unlisted include is reported.
    write("lumo/include/lumo/runtime/keymap.hpp", "#pragma once\n#include \"lumo/window/drag.hpp\"\n");
    EXPECT_EQ(violations(), (std::vector<std::string>{"lumo/include/lumo/runtime/keymap.hpp:2: may include of "
                                                      "lumo/window only what ARCHITECTURE.md's rule names "
                                                      "(\"lumo/window/drag.hpp\")"}));
}

// The checker follows the map as it is written: an edge the code takes and the map's row no
// longer names fails.
TEST_F(IncludeCheckerTree, AMapThatDisagreesWithTheCodeFails) {
    // The real map lets lumo/foundation include flex_layout.
    write("lumo/src/foundation/layout_engine.cpp", "#include \"flex_layout/flex.hpp\"\n");
    EXPECT_EQ(violations(), std::vector<std::string>{});

    std::ifstream in(fs::path(TESSAL_SOURCE_DIR) / MAP_FILE);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The foundation row's may-include cell as the map writes it. Removing flex_layout from it
    // must turn the same include into a violation.
    const std::string row = "| `lumo/support`, `base`, `flex_layout`, `task_runtime` |";
    const auto at = text.find(row);
    ASSERT_NE(at, std::string::npos) << "the foundation's row is written otherwise now";
    text.replace(at, row.size(), "| `lumo/support`, `base`, `task_runtime` |");
    std::istringstream edited(text);
    // The edited text is read from memory, leaving the file on disk as it was.
    map_ = read_layer_map(edited);
    ASSERT_TRUE(map_.errors.empty()) << lines_of(map_.errors);
    EXPECT_EQ(violations(), (std::vector<std::string>{"lumo/src/foundation/layout_engine.cpp:1: lumo/foundation may "
                                                      "not include flex_layout (\"flex_layout/flex.hpp\")"}));
}

// Reads map text from memory, so messages still carry ARCHITECTURE.md and line numbers within that
// text.
LayerMap read_map_text(const std::string& text) {
    std::istringstream in(text);
    return read_layer_map(in);
}

constexpr std::string_view MAP_HEAD =
    "# Architecture\n"
    "\n"
    "## Modules\n"
    "\n"
    "| module | what it is | may include |\n"
    "|---|---|---|\n";

TEST(LayerMap, ReadsRowsListsAndRules) {
    const LayerMap map =
        read_map_text(std::string(MAP_HEAD) +
                      "| `base` | the base | nothing |\n"
                      "| `lumo/support` | support | `base`, `task_runtime` (the runtime's `futures`) |\n"
                      "| `lumo/text` | text | `lumo/support` and below |\n"
                      "| `lumo/runtime` and `lumo/window` | one layer | `lumo/text` and below |\n"
                      "| `task_runtime` | stand-in | nothing |\n"
                      "| `bench`, `fuzz` | benchmarks | anything (outside the table) |\n"
                      "\n"
                      "- `lumo/include/lumo/runtime/` includes of `lumo/window` only `lumo/window/a.hpp` and "
                      "`lumo/window/b.hpp`: why.\n"
                      "- `lumo/src/window/window.cpp` does not include `lumo/runtime/app.hpp`: why, `in` words.\n"
                      "  a wrapped line of the rule above\n"
                      "\n"
                      "## Invariants\n"
                      "\n"
                      "- Layers. Not a rule: another section.\n"
                      "| a | table | elsewhere |\n");
    EXPECT_EQ(map.errors, std::vector<std::string>{});
    // `lumo/runtime` and `lumo/window` include each other as one layer. The remark's `futures` is
    // not a part. The "anything" parts are absent, and the lines after "## Invariants" are not
    // read.
    const std::map<std::string, Names, std::less<>> expected = {
        {"base", {}},
        {"lumo/support", {"base", "task_runtime"}},
        {"lumo/text", {"lumo/support", "base", "task_runtime"}},
        {"lumo/runtime", {"lumo/window", "lumo/text", "lumo/support", "base", "task_runtime"}},
        {"lumo/window", {"lumo/runtime", "lumo/text", "lumo/support", "base", "task_runtime"}},
        {"task_runtime", {}},
    };
    EXPECT_EQ(map.may_include, expected);
    // The wrapped line under the second rule starts neither with "|" nor "- ", and is ignored.
    ASSERT_EQ(map.only.size(), 1u);
    EXPECT_EQ(map.only[0].files, "lumo/include/lumo/runtime/");
    EXPECT_EQ(map.only[0].part, "lumo/window");
    EXPECT_EQ(map.only[0].includes, (Names{"lumo/window/a.hpp", "lumo/window/b.hpp"}));
    EXPECT_EQ(map.cut, (std::set<std::pair<std::string, std::string>, std::less<>>{
                           {"lumo/src/window/window.cpp", "lumo/runtime/app.hpp"}}));
}

// errors is the exact list the map text must produce, MAP_HEAD included in the line count.
struct MapCase {
    const char* name;
    std::string lines;
    std::vector<std::string> errors;
};

// A line of the map that the checker cannot read fails with its line, so that a rule written in
// prose cannot silently stop being checked.
TEST(LayerMap, NamesEveryLineItCannotRead) {
    const std::vector<MapCase> cases = {
        {"prose in the may-include cell",
         "| `base` | b | nothing |\n| `lumo/text` | t | the above and `base` |\n",
         {"ARCHITECTURE.md:8: the may-include cell is \"nothing\", \"anything\" or a list of `part` and `part` and "
          "below"}},
        {"a row that names no part",
         "| `base` | b | nothing |\n| distrib | d | `base` |\n",
         {"ARCHITECTURE.md:8: the first cell names the row's parts: `part` or `part` and `part`"}},
        {"a row of two cells",
         "| `base` | b | nothing |\n| `distrib` | `base` |\n",
         {"ARCHITECTURE.md:8: a row of the layer table has three cells"}},
        {"a part with no row", "| `distrib` | d | `base` |\n", {"ARCHITECTURE.md:7: `base` has no row"}},
        {"below a part with no row",
         "| `distrib` | d | `base` and below |\n",
         {"ARCHITECTURE.md:7: `base` has no row"}},
        {"two rows of a part",
         "| `base` | b | nothing |\n| `base` | again | nothing |\n",
         {"ARCHITECTURE.md:8: `base` has a row already"}},
        {"parts below each other",
         "| `a` | a | `b` and below |\n| `b` | b | `a` and below |\n",
         {"ARCHITECTURE.md:7: `a` stands below itself"}},
        {"a rule in prose",
         "| `base` | b | nothing |\n\n- The window never includes the App.\n",
         {"ARCHITECTURE.md:9: a rule reads \"- `files` includes of `part` only `header`, ...: why\" or \"- `file` "
          "does not include `header`: why\""}},
        {"a rule that lists nothing",
         "| `base` | b | nothing |\n- `lumo/include/lumo/runtime/` includes of `lumo/window` only: why\n",
         {"ARCHITECTURE.md:8: a rule reads \"- `files` includes of `part` only `header`, ...: why\" or \"- `file` "
          "does not include `header`: why\""}},
    };
    // Each case is read on its own; messages from one case cannot reach another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_map_text(std::string(MAP_HEAD) + c.lines).errors, c.errors);
    }
    // A section without any table line gives only the no-table error, without a line number.
    EXPECT_EQ(read_map_text("# Architecture\n\n## Modules\n\nNo table.\n").errors,
              std::vector<std::string>{"ARCHITECTURE.md: no layer table under \"## Modules\""});
}

}  // namespace
