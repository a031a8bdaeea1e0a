// `defaults` as a Mac has it, for the one key this project reads: `defaults read -g
// AppleLanguages` prints the user's preferred languages as a parenthesised list, taken here from
// LANGUAGE, then LC_ALL, LC_MESSAGES and LANG ("fr_FR.UTF-8" reads as "fr-FR"). Any other read
// says the pair does not exist, as the system's does for a missing key.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// "fr_FR.UTF-8" -> "fr-FR"; "C" and "POSIX" name no language.
std::string language_of(std::string locale) {
    if (auto dot = locale.find_first_of(".@"); dot != std::string::npos)
        locale.resize(dot);
    if (locale.empty() || locale == "C" || locale == "POSIX")
        return {};
    for (char& c : locale)
        if (c == '_')
            c = '-';
    return locale;
}

std::vector<std::string> preferred_languages() {
    std::vector<std::string> languages;
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string rest = list;
        for (std::size_t start = 0; start <= rest.size();) {
            std::size_t end = rest.find(':', start);
            if (auto language = language_of(rest.substr(start, end - start)); !language.empty())
                languages.push_back(language);
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(name); value && *value) {
            if (auto language = language_of(value); !language.empty())
                languages.push_back(language);
            break;
        }
    }
    if (languages.empty())
        languages.push_back("en-US");
    return languages;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments == std::vector<std::string>{"read", "-g", "AppleLanguages"}) {
        std::printf("(\n");
        auto languages = preferred_languages();
        for (std::size_t i = 0; i < languages.size(); ++i)
            std::printf("    \"%s\"%s\n", languages[i].c_str(), i + 1 < languages.size() ? "," : "");
        std::printf(")\n");
        return 0;
    }
    if (arguments.size() >= 3 && arguments[0] == "read") {
        std::string domain = arguments[1] == "-g" ? "kCFPreferencesAnyApplication" : arguments[1];
        std::fprintf(stderr, "\nThe domain/default pair of (%s, %s) does not exist\n", domain.c_str(),
                     arguments[2].c_str());
        return 1;
    }
    std::fprintf(stderr, "Usage: defaults read -g AppleLanguages\n");
    return 1;
}
