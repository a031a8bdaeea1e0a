/*
 * Works out the launcher's language, saves and reloads it, and puts one value into a message
 * template. The system language comes first from the macOS AppleLanguages list, read by running
 * /usr/bin/defaults through a pipe, then from LC_ALL, LC_MESSAGES and LANG in that order. Only a
 * leading "fr" decides: it means French and anything else means English. save and saved store the
 * choice as a Settings record in a settings file. The fill and append_filled overloads turn
 * numbers, paths and error codes into text and put it where the template's first "{}" is.
 */
#include "launcher/lang.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>

#include "base/expected.hpp"
#include "base/os.hpp"
#include "base/utf8.hpp"
#include "distrib/error.hpp"
#include "distrib/text.hpp"
#include "launcher/files.hpp"

namespace launcher::lang {

namespace {

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

}  // namespace

// LANG_CODES is indexed by the enum's value, so the table's order has to follow Lang's.
std::string_view code(Lang lang) { return LANG_CODES[static_cast<std::size_t>(lang)]; }

std::optional<Lang> from_code(std::string_view text) {
    if (text == "fr")
        return Lang::French;
    if (text == "en")
        return Lang::English;
    return std::nullopt;
}

// Only the first two characters after trimming count, in either case: "fr_CA.UTF-8" and "FR" give
// French, while "f", "" and "de_DE" give English.
Lang from_locale(std::string_view text) {
    text = distrib::trim_unicode(text);
    if (text.size() >= 2) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(text[0]) == 'f' && lower(text[1]) == 'r')
            return Lang::French;
    }
    return Lang::English;
}

// The first non-empty item after '(' wins, once blanks and quotes are stripped: `(\n "fr-FR",\n
// en\n)` gives fr-FR. Empty items such as `( , en)` are skipped. With no '(' or only empty items
// the result is nullopt.
std::optional<std::string> first_apple_language(std::string_view output) {
    std::size_t open = output.find('(');
    if (open == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = output.substr(open + 1);
    while (true) {
        std::size_t cut = rest.find_first_of(",)");
        std::string_view piece = distrib::trim_unicode(rest.substr(0, cut));
        while (!piece.empty() && piece.front() == '"')
            piece.remove_prefix(1);
        while (!piece.empty() && piece.back() == '"')
            piece.remove_suffix(1);
        piece = distrib::trim_unicode(piece);
        if (!piece.empty())
            return std::string(piece);
        if (cut == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(cut + 1);
    }
}

Lang from_system(const std::optional<std::string>& defaults_output, const EnvFn& env) {
    if (defaults_output) {
        if (auto name = first_apple_language(*defaults_output))
            return from_locale(*name);
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::optional<std::string> value = env(name);
        // An empty variable, or one that is not valid UTF-8, is passed over for the next one.
        if (value && !value->empty() && base::utf8::is_valid(*value))
            return from_locale(*value);
    }
    // With no usable source, the empty text falls through to English.
    return from_locale("");
}

std::optional<std::string> apple_languages() {
    auto ends = base::os::open_pipe();
    if (!ends)
        return std::nullopt;
    Fd read_end(ends->read);
    Fd write_end(ends->write);

    // By its path: a `defaults` found through PATH may be any program.
    base::os::ProgramStart start;
    start.arguments = {"/usr/bin/defaults", "read", "-g", "AppleLanguages"};
    start.standard = {base::os::null_device(), base::os::connected_to(write_end.get()), base::os::null_device()};
    // Whatever stops the start, the language comes from the environment instead.
    auto started = base::os::start_program(start);
    if (!started)
        return std::nullopt;
    const pid_t pid = *started;
    (void)write_end.close();

    std::string output;
    char buffer[4096];
    for (;;) {
        auto n = read_some(read_end.get(), buffer);
        // A read error ends the loop the same way end-of-file does, and whatever output was
        // gathered is still parsed.
        if (!n || *n == 0)
            break;
        output.append(buffer, *n);
    }
    (void)read_end.close();
    // The exit status says nothing the output does not.
    int status = 0;
    // This reaps the child so it does not linger as a zombie, and it retries the wait if a signal
    // interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return base::utf8::lossy(output);
}

Lang system() { return from_system(apple_languages(), environment); }

base::Expected<void, std::error_code> save(const std::filesystem::path& settings_file, Lang lang) {
    std::error_code ec;
    if (settings_file.has_parent_path()) {
        std::filesystem::create_directories(settings_file.parent_path(), ec);
        if (ec)
            return std::unexpected(ec);
    }
    std::string json = distrib::record::write(Settings{lang});
    // A FIFO planted there must not hold the window.
    auto out = open_regular(settings_file, O_WRONLY | O_CREAT);
    if (!out)
        return std::unexpected(out.error());
    // There is no O_TRUNC on the open, so truncating here stops an older, longer file from leaving
    // stray bytes after the new JSON.
    if (::ftruncate(out->get(), 0) != 0)
        return std::unexpected(last_error());
    if (auto written = write_all(out->get(), json); !written)
        return written;
    // Returning close's result reports a write failure that only shows up at close.
    return out->close();
}

std::optional<Lang> saved(const std::filesystem::path& settings_file) {
    // Read as every record beside the game is: a link, a FIFO or a huge file there is no saved
    // language, never a hang or an allocation of its size.
    auto bytes = read_record(settings_file);
    if (!bytes)
        return std::nullopt;
    auto settings = distrib::record::read<Settings>(*bytes);
    if (!settings)
        return std::nullopt;
    return settings->lang;
}

std::string fill(std::string_view text, std::string_view value) {
    std::string out;
    // This is enough room for one substitution, because the two brace characters that go away make
    // it at least the size of the result.
    out.reserve(text.size() + value.size());
    append_filled(out, text, value);
    return out;
}

void append_filled(std::string& out, std::string_view text, std::string_view value) {
    // Only the first "{}" is replaced and later ones stay as written: fill("{} of {}", "3") gives
    // "3 of {}". A template without "{}" is copied unchanged.
    std::size_t at = text.find("{}");
    if (at == std::string_view::npos) {
        out.append(text);
        return;
    }
    out.append(text.substr(0, at));
    out.append(value);
    out.append(text.substr(at + 2));
}

void append_filled(std::string& out, std::string_view text, std::uint64_t value) {
    // The largest uint64 has 20 digits, so 24 characters are always enough and to_chars cannot run
    // out of room.
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    append_filled(out, text, std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
}

std::string fill(std::string_view text, const std::filesystem::path& value) {
    return fill(text, std::string_view(value.native()));
}

std::string fill(std::string_view text, std::error_code value) { return fill(text, distrib::io_text(value)); }

std::string fill(std::string_view text, std::uint64_t value) {
    std::string out;
    append_filled(out, text, value);
    return out;
}

}  // namespace launcher::lang
