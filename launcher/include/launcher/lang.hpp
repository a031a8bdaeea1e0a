// The player's language, how it is chosen and kept, and the bilingual table every text the
// player sees comes from. Log lines and error display texts are French only and are not here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/expected.hpp"
#include "distrib/record.hpp"

namespace launcher {

enum class Lang : std::uint8_t { French = 0, English = 1 };

inline constexpr std::array<std::string_view, 2> LANG_CODES = {"fr", "en"};

// Written and read as its code in launcher.json.
constexpr std::span<const std::string_view> record_names(distrib::record::Tag<Lang>) { return LANG_CODES; }

// The record of launcher.json: {"lang":"fr"} or {"lang":"en"}; absent or null is no language.
struct Settings {
    std::optional<Lang> lang;
    bool operator==(const Settings&) const = default;
};

constexpr auto record_fields(distrib::record::Tag<Settings>) {
    using namespace distrib::record;
    return fields("Settings", required("lang", &Settings::lang));
}

inline constexpr std::size_t TEXT_COUNT = 86;

// One language's texts, indexed 0 to 84, and its two number marks (UTF-8).
struct Texts {
    std::array<std::string_view, TEXT_COUNT> texts;
    std::string_view decimal_mark;
    std::string_view thousands_separator;

    constexpr std::string_view operator[](std::size_t index) const { return texts[index]; }
};

// French first, then English: index with the Lang.
extern const std::array<Texts, 2> TEXTS;

inline const Texts& texts(Lang lang) { return TEXTS[static_cast<std::size_t>(lang)]; }

namespace lang {

// "fr" or "en".
std::string_view code(Lang lang);

// French for exactly "fr", English for exactly "en", else none.
std::optional<Lang> from_code(std::string_view text);

// French when the trimmed, ASCII-lower-cased name begins with "fr", else English.
Lang from_locale(std::string_view text);

// The first name of the list that `defaults read -g AppleLanguages` prints, or none.
std::optional<std::string> first_apple_language(std::string_view output);

// What the system says, as the choice reads it: the output of the defaults command (none when
// it could not be started) and the environment.
using EnvFn = std::function<std::optional<std::string>(const char* name)>;
Lang from_system(const std::optional<std::string>& defaults_output, const EnvFn& env);

// The output of `defaults read -g AppleLanguages`, decoded as UTF-8 with invalid sequences
// replaced; none when the command cannot be started.
std::optional<std::string> apple_languages();

// The system's language: the preferred languages of the defaults command, else LC_ALL,
// LC_MESSAGES, LANG, else English.
Lang system();

// Writes launcher.json in place, creating its folder.
base::Expected<void, std::error_code> save(const std::filesystem::path& settings_file, Lang lang);

// The language saved in launcher.json; none when the file is missing, unreadable or not a
// Settings record.
std::optional<Lang> saved(const std::filesystem::path& settings_file);

// The template with its first "{}" replaced by the value's display text; the value is never
// interpreted, and later "{}" stay as they are.
std::string fill(std::string_view text, std::string_view value);
inline std::string fill(std::string_view text, const char* value) { return fill(text, std::string_view(value)); }
inline std::string fill(std::string_view text, const std::string& value) { return fill(text, std::string_view(value)); }
std::string fill(std::string_view text, const std::filesystem::path& value);
std::string fill(std::string_view text, std::error_code value);
std::string fill(std::string_view text, std::uint64_t value);
// The same, appended to `out`.
void append_filled(std::string& out, std::string_view text, std::string_view value);
void append_filled(std::string& out, std::string_view text, std::uint64_t value);

}  // namespace lang

}  // namespace launcher
