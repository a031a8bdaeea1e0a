// Lays out fixtures given on standard input, one HTML fragment a line, in an 800 by 600
// available space, and prints each one's boxes on a line of its own: a JSON list of
// [x, y, width, height] in document order ([0, 0, 0, 0] for a box in `display: none`), or
// {"error": "..."} for a fragment that does not parse. scripts/layout-conformance compares
// them with the browser's. `--without NAME...` switches those named deviations off, to see
// which trees need them; `--scrollbar W` gives every box a scrollbar width of W (the browser's
// classic scrollbars shown).
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "../../src/deviations.hpp"
#include "../fixture_parser.hpp"

namespace {

// Written as JSON numbers, except what a fault may give: NaN and infinities as Python's json reads
// them, so that the comparison sees them.
void put(float v) {
    if (std::isnan(v)) {
        std::cout << "NaN";
        return;
    }
    if (std::isinf(v)) {
        std::cout << (v > 0 ? "Infinity" : "-Infinity");
        return;
    }
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, v).ptr;
    std::cout.write(text, end - text);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace flex_layout;
    float scrollbar = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--without") == 0)
            continue;
        if (std::strcmp(argv[i], "--scrollbar") == 0 && i + 1 < argc) {
            scrollbar = std::strtof(argv[++i], nullptr);
            continue;
        }
        bool known = false;
        for (const detail::DeviationInfo& deviation : detail::deviations())
            if (deviation.name == argv[i]) {
                detail::deviation_switched_off[static_cast<std::size_t>(deviation.id)] = true;
                known = true;
            }
        if (!known) {
            std::cerr << "no deviation named " << argv[i] << '\n';
            return 2;
        }
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::string error;
        auto boxes = fixtures::parse_fixture(line, error);
        auto laid_out = boxes ? fixtures::lay_out(*boxes, {800, 600}, scrollbar) : std::nullopt;
        if (!laid_out) {
            std::cout << "{\"error\":\"";
            for (char c : boxes ? std::string("no layout") : error)
                if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20)
                    std::cout << c;
            std::cout << "\"}\n";
            continue;
        }
        std::cout << '[';
        for (std::size_t k = 0; k < laid_out->absolute.size(); ++k) {
            const Layout& l = laid_out->absolute[k];
            std::cout << (k ? ",[" : "[");
            if (laid_out->hidden[k]) {
                std::cout << "0,0,0,0]";
                continue;
            }
            put(l.location.x);
            std::cout << ',';
            put(l.location.y);
            std::cout << ',';
            put(l.size.width);
            std::cout << ',';
            put(l.size.height);
            std::cout << ']';
        }
        std::cout << "]\n" << std::flush;
    }
    return 0;
}
