// tessal-publish: the publisher as a command, for scripts and demos.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/hex.hpp"
#include "distrib/crypto.hpp"
#include "publisher.hpp"

namespace {

// Printed only by help or --help; a failure prints its message and a pointer to help instead.
constexpr std::string_view USAGE = R"(usage: tessal-publish COMMAND ...
  keygen KEY_FILE
      writes a new key (the 64 hexadecimal digits of its private seed); prints the public key
  public-key KEY_FILE
      prints the public key (64 hexadecimal digits)
  publish --key KEY_FILE --version V --platform P [--sequence N] [--min-launcher V]
          [--changelog JSON_FILE] [--protocol N] [--no-live] GAME_DIR OUT_DIR
      publishes every file of GAME_DIR (executable when its owner may execute it): objects,
      signed manifest, live.json (sequence N, default 1; other platforms kept) and changelog
  live --key KEY_FILE --sequence N [--platform P=V]... [--min-launcher P=V]... OUT_DIR
      writes and signs live.json
  changelog --key KEY_FILE JSON_FILE OUT_DIR
      checks the changelog with the launcher's reader, writes and signs changelog.json
  sign --key KEY_FILE FILE
      writes the signature of FILE beside it (".json" replaced by ".sig")
  tamper flip FILE OFFSET          XORs one byte with 0x01
  tamper length FILE BYTES         cuts or zero-pads FILE to BYTES bytes
  tamper object OUT_DIR SHA256     damages an object, keeping its length
  tamper manifest OUT_DIR VERSION PLATFORM AS_VERSION
                                   copies a signed manifest to another version's place
Platforms: macos-arm64, linux-x86_64 (or linux-x86-64), linux-aarch64, windows-x86_64.
)";

// Thrown by fail and caught only in main, so any error ends the run with status 2, after whatever
// a command had already written.
struct Failure {
    std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw Failure{message}; }

// Unwraps a publisher result or turns its error string into a Failure. With T void there is
// nothing to return, hence the if constexpr.
template <class T>
T must(std::expected<T, std::string> value) {
    if (!value)
        fail(value.error());
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

// Only a whole unsigned decimal is accepted: "12" gives 12, while "", "-1", "+5", "12x" or a value
// past 2^64 − 1 fail, because from_chars reports an error or stops before the end.
std::uint64_t number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        fail(fmt::format("not a number: {}", text));
    return value;
}

// The path spelling is tried first, then the JSON spelling, so either name of a platform is
// accepted.
distrib::Platform platform(std::string_view text) {
    if (auto p = distrib::platform_from_path_name(text))
        return *p;
    if (auto p = distrib::platform_from_json_name(text))
        return *p;
    fail(fmt::format("unknown platform: {}", text));
}

// Splits at the first '=', so "linux-aarch64=1.2=3" gives the version "1.2=3". An empty version
// gets past this check and is left to publish_live's version check.
std::pair<distrib::Platform, std::string> platform_version(std::string_view text) {
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos)
        fail(fmt::format("expected PLATFORM=VERSION: {}", text));
    return {platform(text.substr(0, eq)), std::string(text.substr(eq + 1))};
}

// Reads in binary, 8 KiB at a time; only a failed open is reported.
std::string read_text(const std::string& file) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f)
        fail(fmt::format("cannot read {}", file));
    std::string text;
    char buffer[8192];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        text.append(buffer, n);
    std::fclose(f);
    return text;
}

// Options ("--name value" or "--flag") then positional arguments.
struct Args {
    // Kept in command-line order with duplicates; get takes the last, all takes every one.
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> positional;

    // first is the index just past the command words. A name listed in flags takes no value. Any
    // other "--" word takes the next argument whatever it is, so "--key --no-live" makes
    // "--no-live" the key file. Options and positional arguments may be interleaved.
    Args(int argc, char** argv, int first, std::initializer_list<std::string_view> flags) {
        for (int i = first; i < argc; ++i) {
            const std::string_view a = argv[i];
            if (a.starts_with("--")) {
                const bool is_flag = std::find(flags.begin(), flags.end(), a) != flags.end();
                if (is_flag) {
                    options.emplace_back(a, "");
                } else {
                    if (i + 1 >= argc)
                        fail(fmt::format("{} needs a value", a));
                    options.emplace_back(a, argv[++i]);
                }
            } else {
                positional.emplace_back(a);
            }
        }
    }
    // The last occurrence wins: "--sequence 3 --sequence 4" gives 4.
    const std::string* get(std::string_view name) const {
        const std::string* found = nullptr;
        for (const auto& [n, v] : options)
            if (n == name)
                found = &v;
        return found;
    }
    std::string need(std::string_view name) const {
        const std::string* v = get(name);
        if (!v)
            fail(fmt::format("{} is required", name));
        return *v;
    }
    std::vector<std::string> all(std::string_view name) const {
        std::vector<std::string> values;
        for (const auto& [n, v] : options)
            if (n == name)
                values.push_back(v);
        return values;
    }
    // An exact count, so a stray extra argument is an error rather than being ignored.
    void positionals(std::size_t count) const {
        if (positional.size() != count)
            fail(fmt::format("expected {} arguments, got {}", count, positional.size()));
    }
};

// Each command parses its own Args from index 2; tamper parses from 3, because argv[2] is its
// kind.
int run(int argc, char** argv) {
    if (argc < 2)
        fail("no command");
    const std::string_view command = argv[1];
    if (command == "keygen") {
        const Args args(argc, argv, 2, {});
        args.positionals(1);
        const publisher::Key key = publisher::generate_key();
        must(publisher::save_key(args.positional[0], key));
        fmt::print("{}\n", base::hex(key.public_key));
    } else if (command == "public-key") {
        const Args args(argc, argv, 2, {});
        args.positionals(1);
        fmt::print("{}\n", base::hex(must(publisher::load_key(args.positional[0])).public_key));
    } else if (command == "publish") {
        // --no-live is publish's only flag; the two positional arguments are GAME_DIR then
        // OUT_DIR, in that order.
        const Args args(argc, argv, 2, {"--no-live"});
        args.positionals(2);
        const publisher::Key key = must(publisher::load_key(args.need("--key")));
        publisher::Publication what;
        what.version = args.need("--version");
        what.platform = platform(args.need("--platform"));
        if (const auto* s = args.get("--sequence"))
            what.sequence = number(*s);
        // The static_cast keeps only the low 32 bits: 4294967297 becomes 1.
        if (const auto* p = args.get("--protocol"))
            what.protocol = static_cast<std::uint32_t>(number(*p));
        if (const auto* m = args.get("--min-launcher"))
            what.min_launcher = *m;
        // The changelog is parsed with the launcher's reader before anything is published, so a
        // malformed file stops the run before any output.
        if (const auto* c = args.get("--changelog")) {
            auto changelog = distrib::read_record<distrib::Changelog>(read_text(*c));
            if (!changelog)
                fail(fmt::format("{}: {}", *c, changelog.error().display()));
            what.changelog = *changelog;
        }
        // get gives nullptr when the flag is absent, so live.json is updated unless --no-live
        // appears.
        what.update_live = args.get("--no-live") == nullptr;
        const distrib::Manifest manifest = must(publisher::publish(args.positional[0], args.positional[1], key, what));
        // The platform is printed in its path spelling, whichever spelling was given.
        fmt::print("{} {} : {} fichiers\n", manifest.version, distrib::path_name(manifest.platform),
                   manifest.files.size());
    } else if (command == "live") {
        const Args args(argc, argv, 2, {});
        args.positionals(1);
        const publisher::Key key = must(publisher::load_key(args.need("--key")));
        // Unlike publish, which keeps the platforms already in live.json, this starts from an
        // empty Live and writes only what the command line names.
        distrib::Live live;
        live.sequence = number(args.need("--sequence"));
        for (const auto& text : args.all("--platform")) {
            auto [p, version] = platform_version(text);
            // insert_or_assign lets a later entry for the same platform replace an earlier one.
            live.platforms.insert_or_assign(p, std::move(version));
        }
        for (const auto& text : args.all("--min-launcher")) {
            auto [p, version] = platform_version(text);
            live.min_launcher.insert_or_assign(p, std::move(version));
        }
        must(publisher::publish_live(args.positional[0], live, key));
    } else if (command == "changelog") {
        const Args args(argc, argv, 2, {});
        args.positionals(2);
        const publisher::Key key = must(publisher::load_key(args.need("--key")));
        auto changelog = distrib::read_record<distrib::Changelog>(read_text(args.positional[0]));
        if (!changelog)
            fail(fmt::format("{}: {}", args.positional[0], changelog.error().display()));
        must(publisher::publish_changelog(args.positional[1], *changelog, key));
    } else if (command == "sign") {
        const Args args(argc, argv, 2, {});
        args.positionals(1);
        const publisher::Key key = must(publisher::load_key(args.need("--key")));
        // The signature covers exactly the bytes read. The file itself is rewritten through
        // write_signed with the same content, then its signature is written at distrib's signature
        // path.
        const std::filesystem::path file = args.positional[0];
        must(publisher::write_signed(file.parent_path(), file.filename().string(), read_text(file), key));
    } else if (command == "tamper") {
        // Checked before argv[2] is read.
        if (argc < 3)
            fail("tamper needs a kind");
        const std::string_view kind = argv[2];
        const Args args(argc, argv, 3, {});
        if (kind == "flip") {
            args.positionals(2);
            // The mask is left to flip_byte's default.
            must(publisher::flip_byte(args.positional[0], number(args.positional[1])));
        } else if (kind == "length") {
            args.positionals(2);
            must(publisher::set_length(args.positional[0], number(args.positional[1])));
        } else if (kind == "object") {
            args.positionals(2);
            // Prints the path of the object that was damaged.
            fmt::print("{}\n", must(publisher::corrupt_object(args.positional[0], args.positional[1])).string());
        } else if (kind == "manifest") {
            args.positionals(4);
            // The signed manifest of VERSION is copied, with its signature, to AS_VERSION's place
            // for PLATFORM.
            must(publisher::publish_under_version(args.positional[0], args.positional[1], platform(args.positional[2]),
                                                  args.positional[3]));
        } else {
            fail(fmt::format("unknown tamper kind: {}", kind));
        }
    } else if (command == "help" || command == "--help") {
        fmt::print("{}", USAGE);
    } else {
        fail(fmt::format("unknown command: {}", command));
    }
    // Every command that did not throw ends with status 0.
    return 0;
}

}  // namespace

// Only Failure is caught here; any other exception leaves main.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const Failure& f) {
        fmt::print(stderr, "tessal-publish: {}\n(tessal-publish help: usage)\n", f.message);
        return 2;
    }
}
