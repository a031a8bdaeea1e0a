/*
 * Reads the fixtures and compares the engine's layout of each with a browser recording.
 * fixture_names walks the fixtures folder recursively for .html files, and known_differences
 * collects the names listed in each direct subfolder's known_differences.txt.
 * differences_from_browser parses a fixture's HTML with parse_fixture and lays it out with
 * lay_out, using the recorded viewport and scrollbar width. It then compares each laid-out box
 * with the recorded rect at the same index. The recording must therefore hold exactly one rect per
 * div, in document order.
 */
#include "fixture_corpus.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fixture_parser.hpp"

namespace flex_layout::fixtures {

// Binary mode keeps the bytes unchanged; a file that cannot be opened gives an empty string, not
// an error.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> fixture_names() {
    std::vector<std::string> names;
    // Subfolders too: random/ holds the generated trees (generate_random_fixtures.py).
    std::filesystem::path root(FLEX_LAYOUT_FIXTURES);
    // A file "a/b.html" under the root becomes "a/b": the path is relative, has no extension and
    // uses '/' on every platform.
    for (auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.path().extension() == ".html")
            names.push_back(std::filesystem::relative(entry.path(), root).replace_extension().generic_string());
    // Sorted, so the order does not depend on the order in which the directory is walked.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> known_differences() {
    std::vector<std::string> names;
    // Only the root's direct subfolders are read, and each name is prefixed with its folder so it
    // matches the form fixture_names returns.
    for (auto& entry : std::filesystem::directory_iterator(FLEX_LAYOUT_FIXTURES)) {
        if (!entry.is_directory())
            continue;
        // A subfolder without the file adds nothing: the stream fails and the first getline ends
        // the loop.
        std::ifstream in(entry.path() / "known_differences.txt");
        std::string line;
        // Blank lines and lines starting with '#' are skipped; other lines are used exactly as
        // read, untrimmed.
        while (std::getline(in, line))
            if (!line.empty() && line[0] != '#')
                names.push_back(entry.path().filename().generic_string() + "/" + line);
    }
    return names;
}

std::expected<std::vector<std::string>, std::string> differences_from_browser(const std::string& name) {
    std::filesystem::path dir(FLEX_LAYOUT_FIXTURES);
    auto json_path = dir / (name + ".json");
    // An unrecorded fixture is reported as an error, not as a difference.
    if (!std::filesystem::exists(json_path))
        return std::unexpected(name + ": not recorded: run tests/record_fixtures.py");
    // nlohmann::json::parse throws on malformed JSON, so a corrupt recording raises an exception
    // instead of returning an error.
    auto expected = nlohmann::json::parse(read_file(json_path));
    std::string error;
    auto boxes = parse_fixture(read_file(dir / (name + ".html")), error);
    if (!boxes)
        return std::unexpected(name + ": " + error);
    auto& rects = expected.at("boxes");
    // Boxes are matched by index, so the counts must agree before any comparison.
    if (rects.size() != boxes->size())
        return std::unexpected(name + ": the recording has another number of boxes");
    Size<float> viewport{expected.at("viewport")[0].get<float>(), expected.at("viewport")[1].get<float>()};
    // Recorded with the browser's scrollbars shown: the room they took (see record_fixtures.py).
    const float scrollbar = expected.contains("scrollbar") ? expected.at("scrollbar").get<float>() : 0.0f;
    auto laid_out = lay_out(*boxes, viewport, scrollbar);
    if (!laid_out)
        return std::unexpected(name + ": no layout");
    std::vector<std::string> differences;
    for (std::size_t k = 0; k < boxes->size(); ++k) {
        auto r = rects[k];
        // The recorded rect is [x, y, width, height] in page coordinates, which is why lay_out
        // turns locations into absolute ones.
        float ex = r[0].get<float>(), ey = r[1].get<float>(), ew = r[2].get<float>(), eh = r[3].get<float>();
        const Layout& l = laid_out->absolute[k];
        // A hidden box has no position of its own in the browser: only its (zero) size counts.
        bool position_ok = laid_out->hidden[k] ||
                           (std::fabs(l.location.x - ex) <= TOLERANCE && std::fabs(l.location.y - ey) <= TOLERANCE);
        bool size_ok = std::fabs(l.size.width - ew) <= TOLERANCE && std::fabs(l.size.height - eh) <= TOLERANCE;
        if (!(position_ok && size_ok)) {
            std::ostringstream msg;
            msg << "box " << k << ": expected (" << ex << ", " << ey << ", " << ew << " x " << eh << "), got ("
                << l.location.x << ", " << l.location.y << ", " << l.size.width << " x " << l.size.height << ")";
            differences.push_back(msg.str());
        }
    }
    // An empty vector means every box matched.
    return differences;
}

}  // namespace flex_layout::fixtures
