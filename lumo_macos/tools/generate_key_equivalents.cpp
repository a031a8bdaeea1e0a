// Build tool: turns the key-equivalent description (one table a line: the layouts sharing it,
// the pair count, the pairs) into a C++ header of constant tables. Any line it cannot read, or
// whose pairs do not match its count, stops the build with the line's number.
//
// Usage: generate_key_equivalents <description> <header to write>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One description line: every layout named before the parenthesis shares these key-to-equivalent
// code-point pairs, kept in line order.
struct Table {
    std::vector<std::string> layouts;
    std::vector<std::pair<char32_t, char32_t>> pairs;
};

// Reports the line and reason on stderr and exits with status 1; since the header is written only
// after every line parses, a failure leaves the target untouched.
[[noreturn]] void fail(int line, const std::string& why) {
    std::cerr << "key equivalents, line " << line << ": " << why << "\n";
    std::exit(1);
}

// One character: itself in UTF-8, or U+XXXX. Advances `at`.
char32_t read_char(const std::string& text, std::size_t& at, int line) {
    // The escaped form needs six characters and reads exactly four hex digits, so "U+00E9" gives
    // 0xE9; with fewer than six left, the bytes are read as UTF-8 instead.
    if (text.compare(at, 2, "U+") == 0 && at + 6 <= text.size()) {
        char32_t cp = static_cast<char32_t>(std::stoul(text.substr(at + 2, 4), nullptr, 16));
        at += 6;
        return cp;
    }
    if (at >= text.size())
        fail(line, "a character is missing");
    auto c = static_cast<unsigned char>(text[at]);
    // The lead byte sets the continuation count: below 0x80 none, 0xC0–0xDF one, 0xE0–0xEF two,
    // 0xF0 and up three; 0x80–0xBF gives -1.
    int more = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    // For multi-byte characters this requires every continuation byte to lie inside the text.
    if (more < 0 || at + more >= text.size() + (more == 0 ? 1 : 0))
        fail(line, "not UTF-8");
    // The mask keeps the lead byte's payload bits; for "é" (C3 A9) it gives 0x03, and the loop
    // makes (0x03 << 6) | 0x29 = 0xE9.
    char32_t cp = more == 0 ? c : c & (0x3F >> more);
    for (int k = 1; k <= more; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    at += more + 1;
    return cp;
}

Table read_table(const std::string& text, int line) {
    Table table;
    // The first " (" and the first "): " split the line into names, count and pairs.
    std::size_t open = text.find(" (");
    std::size_t close = text.find("): ");
    if (open == std::string::npos || close == std::string::npos || close < open)
        fail(line, "expected \"names (count): pairs\"");
    std::stringstream names(text.substr(0, open));
    // Names are comma-separated and lose their leading spaces.
    for (std::string name; std::getline(names, name, ',');) {
        std::size_t first = name.find_first_not_of(' ');
        table.layouts.push_back(name.substr(first));
    }
    std::size_t count = std::stoul(text.substr(open + 2, close - open - 2));
    // The arrow is a multi-byte UTF-8 sequence, so it is matched by byte length.
    const std::string arrow = "→";
    std::size_t at = close + 3;
    while (at < text.size()) {
        char32_t key = read_char(text, at, line);
        if (text.compare(at, arrow.size(), arrow) != 0)
            fail(line, "expected → after a key");
        at += arrow.size();
        char32_t equivalent = read_char(text, at, line);
        table.pairs.emplace_back(key, equivalent);
        // Each pair is followed by the end of the line or one space, which is consumed.
        if (at < text.size() && text[at++] != ' ')
            fail(line, "pairs are separated by one space");
    }
    if (table.pairs.size() != count)
        fail(line, "the line says " + std::to_string(count) + " pairs and has " + std::to_string(table.pairs.size()));
    return table;
}

// Pads to at least four uppercase hex digits: 0xE9 becomes "0x00E9".
std::string hex(char32_t cp) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%04X", static_cast<unsigned>(cp));
    return buffer;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: generate_key_equivalents <description> <header>\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    std::vector<Table> tables;
    int number = 0;
    // Blank and '#' lines still advance `number`, so errors name the file's real line.
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        tables.push_back(read_table(line, number));
    }
    std::ostringstream out;
    out << "#pragma once\n// Generated from key_equivalents.txt by generate_key_equivalents: edit that file.\n\n"
           "#include <utility>\n\nnamespace lumo_macos::generated {\n\n";
    for (std::size_t t = 0; t < tables.size(); ++t) {
        out << "inline constexpr std::pair<char32_t, char32_t> KEY_EQUIVALENTS_" << t << "[] = {";
        for (auto [key, equivalent] : tables[t].pairs)
            out << "{" << hex(key) << ", " << hex(equivalent) << "}, ";
        out << "};\n";
    }
    out << "\n// Layout names (after \"com.apple.keylayout.\") and the pairs of their table.\n"
           "struct LayoutKeyEquivalents {\n    const char* name;\n"
           "    const std::pair<char32_t, char32_t>* pairs;\n    unsigned long count;\n};\n\n"
           "inline constexpr LayoutKeyEquivalents LAYOUT_KEY_EQUIVALENTS[] = {\n";
    // Every layout gets its own row, and layouts sharing a line point at the same array.
    for (std::size_t t = 0; t < tables.size(); ++t)
        for (const std::string& name : tables[t].layouts)
            out << "    {\"" << name << "\", KEY_EQUIVALENTS_" << t << ", " << tables[t].pairs.size() << "},\n";
    out << "};\n\n}  // namespace lumo_macos::generated\n";
    std::ofstream file(argv[2], std::ios::trunc);
    file << out.str();
    return file.good() ? 0 : 1;
}
