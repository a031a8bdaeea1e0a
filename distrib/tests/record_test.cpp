/*
 * Tests the generic JSON record reader and writer in distrib::record against Live, Manifest,
 * Changelog and two local types, Settings and Tokens. The local types are declared through the
 * same record_fields and record_names hooks, each taking a Tag argument, that the library's own
 * records use. A parameterised table drives read<Live> through accepted and refused inputs and
 * checks the exact message of each refusal. Further tests cover the values read, malformed text,
 * integer widths, nested records in object or array form, optional and defaulted fields, compact
 * writing in field order, and the JsonFailure wrapping. Each read result holds a value or an
 * error(), tested with has_value().
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "distrib/record.hpp"
#include "distrib/records.hpp"

namespace {

using distrib::Live;
using distrib::Manifest;
using distrib::Platform;

// Records shaped like the launcher's own, to show the reader serves them too.
enum class Lang : std::uint8_t { French, English };
// Spelling of each Lang value, in enumerator order. Reading "en" gives English, and writing French
// gives "fr" (see the writer test). A refusal lists the codes in this order, as "expected `fr` or
// `en`".
constexpr std::array<std::string_view, 2> LANG_CODES = {"fr", "en"};
// Hook that lets the reader and writer map Lang to and from the strings above; any other string,
// such as "de", is an unknown variant.
constexpr std::span<const std::string_view> record_names(distrib::record::Tag<Lang>) { return LANG_CODES; }

// A record whose only member is optional. An absent key and an explicit null both read as nullopt,
// and nullopt is written back as null.
struct Settings {
    std::optional<Lang> lang;
};
// "lang" is declared required, yet "{}" still reads, so an optional member tolerates a missing key
// while a second "lang" key is still refused as a duplicate.
constexpr auto record_fields(distrib::record::Tag<Settings>) {
    using namespace distrib::record;
    return fields("Settings", required("lang", &Settings::lang));
}

// Three plain strings: two must appear, and email may be left out.
struct Tokens {
    std::string access_token;
    std::string refresh_token;
    std::string email;
};
// The order given to fields() is the order the writer emits keys in: access_token, refresh_token,
// then email. Because email is a plain string, a missing email reads as "" but a null email is
// refused as a wrong type.
constexpr auto record_fields(distrib::record::Tag<Tokens>) {
    using namespace distrib::record;
    return fields("Tokens", required("access_token", &Tokens::access_token),
                  required("refresh_token", &Tokens::refresh_token), defaulted("email", &Tokens::email));
}

// Builds depth matching brackets, e.g. depth 3 gives "[[[]]]". Inside the top-level object, 126
// arrays reach nesting depth 127, which is accepted; 127 arrays reach depth 128, which hits the
// recursion limit.
std::string nested_arrays(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// One row of the Live table; name also becomes the generated test name, so each must be a unique
// identifier.
struct ReadCase {
    const char* name;
    std::string json;
    const char* error;  // empty: the record reads
};

class LiveReading : public testing::TestWithParam<ReadCase> {};

// With an empty expected error the read must succeed; otherwise the read must fail with exactly
// that message text.
TEST_P(LiveReading, FollowsTheReaderRules) {
    const ReadCase& c = GetParam();
    const auto live = distrib::record::read<Live>(c.json);
    if (std::string_view(c.error).empty()) {
        // The streamed message is evaluated only when the expectation fails, so error() is reached
        // only when there is no value.
        EXPECT_TRUE(live.has_value()) << live.error().message;
    } else {
        // ASSERT stops the test here, so error() below is never called on a successful read.
        ASSERT_FALSE(live.has_value());
        EXPECT_EQ(live.error().message, c.error);
    }
}

// Kept as a named global because ReadCase stores only a const char*, and c_str() must stay valid
// while the suite runs. The key in question uses an underscore where every accepted platform name
// uses a hyphen.
const std::string ALL_UNKNOWN_VARIANT =
    "unknown variant `linux-x86_64`, expected one of `macos-arm64`, `linux-x86-64`, "
    "`linux-aarch64`, `windows-x86-64`";

// Rules shown by the rows: unknown keys are skipped whatever their value and even when repeated,
// but a repeated known field is refused. The array form is positional, and its last, defaulted
// element may be left out, so [7,{}] reads. Integers up to 18446744073709551615 fit; one more is
// taken as a floating point number and refused. A byte order mark is not skipped. The final lambda
// names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Table, LiveReading,
    testing::Values(
        ReadCase{"complete", R"({"sequence":7,"platforms":{"macos-arm64":"v1.0.0"},"min_launcher":{}})", ""},
        ReadCase{"white_space_around", " \n\t{\"sequence\":7,\"platforms\":{}} \r\n ", ""},
        ReadCase{"min_launcher_absent", R"({"sequence":7,"platforms":{}})", ""},
        ReadCase{"platforms_absent", R"({"sequence":7})", "missing field `platforms`"},
        ReadCase{"keys_are_case_sensitive", R"({"Sequence":7,"platforms":{}})", "missing field `sequence`"},
        ReadCase{"unknown_key_any_value",
                 R"({"x":{"a":[1,null,{"b":true}]},"sequence":7,"y":-1.5,"platforms":{},"z":"w"})", ""},
        ReadCase{"unknown_key_twice", R"({"x":1,"x":2,"sequence":7,"platforms":{}})", ""},
        ReadCase{"duplicate_field", R"({"sequence":7,"platforms":{},"sequence":8})", "duplicate field `sequence`"},
        ReadCase{"duplicate_defaulted_field", R"({"sequence":7,"platforms":{},"min_launcher":{},"min_launcher":{}})",
                 "duplicate field `min_launcher`"},
        ReadCase{"path_name_as_key", R"({"sequence":7,"platforms":{"linux-x86_64":"v1.0.0"}})",
                 ALL_UNKNOWN_VARIANT.c_str()},
        ReadCase{"fifth_platform", R"({"sequence":7,"platforms":{"macos-arm64":"v1.0.0","amiga":"v1.0.0"}})",
                 "unknown variant `amiga`, expected one of `macos-arm64`, `linux-x86-64`, "
                 "`linux-aarch64`, `windows-x86-64`"},
        ReadCase{"map_value_not_string", R"({"sequence":7,"platforms":{"macos-arm64":1}})",
                 "invalid type: integer `1`, expected a string"},
        ReadCase{"trailing_characters", R"({"sequence":7,"platforms":{}} x)", "trailing characters"},
        ReadCase{"second_value", R"({"sequence":7,"platforms":{}}{})", "trailing characters"},
        ReadCase{"array_form", R"([7,{"macos-arm64":"v1.0.0"},{}])", ""},
        ReadCase{"array_form_default_left_out", R"([7,{}])", ""},
        ReadCase{"array_too_short", R"([7])", "invalid length 1, expected struct Live with 3 elements"},
        ReadCase{"array_empty", R"([])", "invalid length 0, expected struct Live with 3 elements"},
        ReadCase{"array_too_long", R"([7,{},{},[1,2]])", "invalid length 4, expected struct Live with 3 elements"},
        ReadCase{"negative_integer", R"({"sequence":-1,"platforms":{}})", "invalid value: integer `-1`, expected u64"},
        ReadCase{"float_integer", R"({"sequence":1.0,"platforms":{}})",
                 "invalid type: floating point `1`, expected u64"},
        ReadCase{"integer_as_string", R"({"sequence":"7","platforms":{}})", "invalid type: string \"7\", expected u64"},
        ReadCase{"integer_beyond_64_bits", R"({"sequence":18446744073709551616,"platforms":{}})",
                 "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        ReadCase{"largest_64_bit", R"({"sequence":18446744073709551615,"platforms":{}})", ""},
        ReadCase{"null_required", R"({"sequence":null,"platforms":{}})", "invalid type: null, expected u64"},
        ReadCase{"not_an_object", R"("live")", "invalid type: string \"live\", expected struct Live"},
        ReadCase{"depth_127", R"({"sequence":7,"platforms":{},"x":)" + nested_arrays(126) + "}", ""},
        ReadCase{"depth_128", R"({"sequence":7,"platforms":{},"x":)" + nested_arrays(127) + "}",
                 "recursion limit exceeded"},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF{\"sequence\":7,\"platforms\":{}}",
                 "expected value at line 1 column 1"},
        ReadCase{"escaped_text", R"({"sequence":7,"platforms":{"macos-arm64":"v1.0.0-\u0061"}})", ""}),
    [](const testing::TestParamInfo<ReadCase>& read_case) { return std::string(read_case.param.name); });

// Duplicate keys inside a map are not refused: the later value replaces the earlier one, unlike a
// repeated field. The std::map comparison ignores the order of the keys in the text.
TEST(RecordReader, GivesTheValuesRead) {
    const auto live = distrib::record::read<Live>(
        R"({"sequence":9,"platforms":{"linux-x86-64":"v2.0.0","macos-arm64":"v1.0.0","macos-arm64":"v1.1.0"},)"
        R"("min_launcher":{"macos-arm64":"v0.1.0"}})");
    ASSERT_TRUE(live.has_value()) << live.error().message;
    EXPECT_EQ(live->sequence, 9u);
    // The later of two equal map keys wins.
    EXPECT_EQ(live->platforms,
              (std::map<Platform, std::string>{{Platform::MacosArm64, "v1.1.0"}, {Platform::LinuxX86_64, "v2.0.0"}}));
    EXPECT_EQ(live->min_launcher.at(Platform::MacosArm64), "v0.1.0");

    // Two-element array form: sequence, then platforms, with min_launcher left at its default, an
    // empty map.
    const auto array = distrib::record::read<Live>(R"([3,{"windows-x86-64":"v1.0.0"}])");
    ASSERT_TRUE(array.has_value());
    EXPECT_EQ(array->sequence, 3u);
    EXPECT_TRUE(array->min_launcher.empty());
    EXPECT_EQ(array->platforms.at(Platform::WindowsX86_64), "v1.0.0");
}

// Only checks that each text is refused with some message. The inputs are outside strict JSON:
// comments, a trailing comma, a leading zero, single quotes, bad UTF-8 bytes in strings, and a
// lone surrogate escape.
TEST(RecordReader, RefusesMalformedText) {
    const struct {
        const char* name;
        std::string json;
    } cases[] = {
        {"empty", ""},
        {"white space only", "  "},
        {"cut", R"({"sequence":7,"platforms":{})"},
        {"invalid utf-8", "{\"sequence\":7,\"platforms\":{\"macos-arm64\":\"v1.0.0-\xC3\"}}"},
        {"overlong utf-8", "{\"sequence\":7,\"platforms\":{\"macos-arm64\":\"\xC0\xAF\"}}"},
        {"encoded surrogate", "{\"sequence\":7,\"platforms\":{\"macos-arm64\":\"\xED\xA0\x80\"}}"},
        {"lone surrogate escape", R"({"sequence":7,"platforms":{"macos-arm64":"\ud800"}})"},
        {"comment", R"({"sequence":7,/*x*/"platforms":{}})"},
        {"trailing comma", R"({"sequence":7,"platforms":{},})"},
        {"leading zero", R"({"sequence":07,"platforms":{}})"},
        {"single quotes", R"({'sequence':7,"platforms":{}})"},
    };
    // The ASSERT returns on the first text that reads, so error() is only used on failures and the
    // name tells which case it was.
    for (const auto& c : cases) {
        const auto live = distrib::record::read<Live>(c.json);
        ASSERT_FALSE(live.has_value()) << c.name;
        EXPECT_FALSE(live.error().message.empty()) << c.name;
    }
}

// Manifest.protocol is 32 bits wide: 4294967295 reads and 4294967296 is refused with "expected
// u32". File entries are nested ManifestFile records in which executable is required and must be a
// boolean.
TEST(RecordReader, ChecksIntegerWidthAndNestedRecords) {
    // A complete object-form ManifestFile, spliced into the files array below.
    const std::string file = R"({"path":"a","sha256":"x","size":1,"compressed_size":2,"executable":false})";
    EXPECT_TRUE(distrib::record::read<Manifest>(
                    R"({"version":"v1.0.0","platform":"macos-arm64","protocol":4294967295,"files":[)" + file + "]}")
                    .has_value());
    const auto wide = distrib::record::read<Manifest>(
        R"({"version":"v1.0.0","platform":"macos-arm64","protocol":4294967296,"files":[]})");
    ASSERT_FALSE(wide.has_value());
    EXPECT_EQ(wide.error().message, "invalid value: integer `4294967296`, expected u32");

    const auto missing = distrib::record::read<Manifest>(
        R"({"version":"v1.0.0","platform":"macos-arm64","protocol":1,"files":[{"path":"a","sha256":"x","size":1,"compressed_size":2}]})");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "missing field `executable`");

    const auto not_bool = distrib::record::read<Manifest>(
        R"({"version":"v1.0.0","platform":"macos-arm64","protocol":1,"files":[{"path":"a","sha256":"x","size":1,"compressed_size":2,"executable":1}]})");
    ASSERT_FALSE(not_bool.has_value());
    EXPECT_EQ(not_bool.error().message, "invalid type: integer `1`, expected a boolean");

    // A file entry in array form inside an object-form manifest.
    const auto mixed = distrib::record::read<Manifest>(
        R"({"version":"v1.0.0","platform":"linux-x86-64","protocol":1,"files":[["a/b","x",1,2,true]]})");
    // Object and array forms can be mixed per nesting level; the five positional fields are path,
    // sha256, size, compressed_size and executable.
    ASSERT_TRUE(mixed.has_value()) << mixed.error().message;
    EXPECT_EQ(mixed->platform, Platform::LinuxX86_64);
    EXPECT_EQ(mixed->files.at(0).path, "a/b");
    EXPECT_TRUE(mixed->files.at(0).executable);

    const auto short_file = distrib::record::read<Manifest>(
        R"({"version":"v1.0.0","platform":"linux-x86-64","protocol":1,"files":[["a/b","x",1,2]]})");
    ASSERT_FALSE(short_file.has_value());
    EXPECT_EQ(short_file.error().message, "invalid length 4, expected struct ManifestFile with 5 elements");

    // [[1]] is read as a one-element array form of Changelog whose versions array holds 1, which
    // is refused where a Version record is expected. [] has zero elements against one, and the
    // message uses the singular "element".
    const auto changelog = distrib::record::read<distrib::Changelog>(R"([[1]])");
    ASSERT_FALSE(changelog.has_value());
    EXPECT_EQ(changelog.error().message, "invalid type: integer `1`, expected struct Version");
    const auto one = distrib::record::read<distrib::Changelog>(R"([])");
    ASSERT_FALSE(one.has_value());
    EXPECT_EQ(one.error().message, "invalid length 0, expected struct Changelog with 1 element");
}

// Shows the optional and defaulted paths through the local record types; the unknown "theme" key
// is skipped.
TEST(RecordReader, ServesOptionalAndDefaultedFields) {
    using distrib::record::read;
    EXPECT_EQ(read<Settings>("{}")->lang, std::nullopt);
    EXPECT_EQ(read<Settings>(R"({"lang":null})")->lang, std::nullopt);
    EXPECT_EQ(read<Settings>(R"({"lang":"en","theme":"dark"})")->lang, Lang::English);
    EXPECT_EQ(read<Settings>(R"({"lang":"de"})").error().message, "unknown variant `de`, expected `fr` or `en`");
    EXPECT_EQ(read<Settings>(R"({"lang":"fr","lang":"en"})").error().message, "duplicate field `lang`");

    EXPECT_EQ(read<Tokens>(R"({"access_token":"a","refresh_token":"r"})")->email, "");
    EXPECT_EQ(read<Tokens>(R"({"access_token":"a","refresh_token":"r","email":"e@x"})")->email, "e@x");
    EXPECT_EQ(read<Tokens>(R"({"access_token":"a","refresh_token":"r","email":null})").error().message,
              "invalid type: null, expected a string");
    EXPECT_EQ(read<Tokens>(R"({"access_token":"a"})").error().message, "missing field `refresh_token`");
}

// The writer adds no white space and emits fields in declaration order. Map keys follow Platform
// order, not insertion order: macos-arm64 is written before linux-x86-64 although it was inserted
// second. An empty map is written as {}.
TEST(RecordWriter, WritesCompactJsonInFieldOrder) {
    Live live;
    live.sequence = 12;
    live.platforms = {{Platform::LinuxX86_64, "v1.0.0"}, {Platform::MacosArm64, "v1.2.0-rc.1"}};
    EXPECT_EQ(distrib::record::write(live),
              R"({"sequence":12,"platforms":{"macos-arm64":"v1.2.0-rc.1","linux-x86-64":"v1.0.0"},"min_launcher":{}})");

    EXPECT_EQ(distrib::record::write(Settings{Lang::French}), R"({"lang":"fr"})");
    EXPECT_EQ(distrib::record::write(Settings{}), R"({"lang":null})");
    EXPECT_EQ(distrib::record::write(Tokens{"a\"b\\c", "\n\t\x01\x7f", "é/"}),
              "{\"access_token\":\"a\\\"b\\\\c\",\"refresh_token\":\"\\n\\t\\u0001\x7f\",\"email\":\"é/\"}");

    // A Manifest written and read back must compare equal, which covers nested ManifestFile
    // values, Platform names and booleans.
    Manifest manifest{"v1.0.0",
                      Platform::WindowsX86_64,
                      3,
                      {{"a/b.txt", std::string(64, 'a'), 5, 9, true}, {"c", std::string(64, 'b'), 0, 20, false}}};
    const std::string json = distrib::record::write(manifest);
    // No path or digest here contains a space or newline, so any hit would come from formatting.
    EXPECT_EQ(json.find_first_of(" \n"), std::string::npos);
    const auto back = distrib::record::read<Manifest>(json);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, manifest);
}

// distrib::read_record wraps the reader's message in a distrib Error of kind JsonFailure, and
// display() prefixes it with "json: ".
TEST(RecordReader, JsonFailureCarriesTheMessage) {
    const auto live = distrib::read_record<Live>(R"({"sequence":7})");
    ASSERT_FALSE(live.has_value());
    EXPECT_EQ(live.error().kind, distrib::ErrorKind::JsonFailure);
    EXPECT_EQ(live.error().display(), "json: missing field `platforms`");
}

}  // namespace
