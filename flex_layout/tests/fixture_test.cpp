// Compares the engine with the browser on every recorded fixture (see fixtures/README.md).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fixture_parser.hpp"
#include "flex_layout/tree.hpp"

namespace flex_layout::fixtures {
namespace {

constexpr float TOLERANCE = 0.1f;  // the browser keeps positions in 1/64 px

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> fixture_names() {
    std::vector<std::string> names;
    // Subfolders too: random/ holds the generated trees (generate_random_fixtures.py).
    std::filesystem::path root(FLEX_LAYOUT_FIXTURES);
    for (auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.path().extension() == ".html")
            names.push_back(std::filesystem::relative(entry.path(), root).replace_extension().generic_string());
    std::sort(names.begin(), names.end());
    return names;
}

// Trees the engine still lays out differently from the browser, one name a line in each
// subfolder's known_differences.txt. Each must still differ, so that a fix shortens the list.
std::vector<std::string> known_differences() {
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(FLEX_LAYOUT_FIXTURES)) {
        if (!entry.is_directory())
            continue;
        std::ifstream in(entry.path() / "known_differences.txt");
        std::string line;
        while (std::getline(in, line))
            if (!line.empty() && line[0] != '#')
                names.push_back(entry.path().filename().generic_string() + "/" + line);
    }
    return names;
}

class BrowserFixture : public testing::TestWithParam<std::string> {};

TEST_P(BrowserFixture, MatchesTheBrowser) {
    std::filesystem::path dir(FLEX_LAYOUT_FIXTURES);
    std::string html = read_file(dir / (GetParam() + ".html"));
    auto json_path = dir / (GetParam() + ".json");
    ASSERT_TRUE(std::filesystem::exists(json_path)) << "not recorded: run tests/record_fixtures.py";
    auto expected = nlohmann::json::parse(read_file(json_path));
    std::string error;
    auto boxes = parse_fixture(html, error);
    ASSERT_TRUE(boxes) << error;
    auto& rects = expected.at("boxes");
    ASSERT_EQ(rects.size(), boxes->size());
    Size<float> viewport{expected.at("viewport")[0].get<float>(), expected.at("viewport")[1].get<float>()};
    auto laid_out = lay_out(*boxes, viewport);
    ASSERT_TRUE(laid_out.has_value());
    const LaidOut& got = *laid_out;
    std::vector<std::string> differences;
    for (std::size_t k = 0; k < boxes->size(); ++k) {
        auto r = rects[k];
        float ex = r[0].get<float>(), ey = r[1].get<float>(), ew = r[2].get<float>(), eh = r[3].get<float>();
        const Layout& l = got.absolute[k];
        // A hidden box has no position of its own in the browser: only its (zero) size counts.
        bool position_ok =
            got.hidden[k] || (std::fabs(l.location.x - ex) <= TOLERANCE && std::fabs(l.location.y - ey) <= TOLERANCE);
        bool size_ok = std::fabs(l.size.width - ew) <= TOLERANCE && std::fabs(l.size.height - eh) <= TOLERANCE;
        if (!(position_ok && size_ok)) {
            std::ostringstream msg;
            msg << "box " << k << ": expected (" << ex << ", " << ey << ", " << ew << " x " << eh << "), got ("
                << l.location.x << ", " << l.location.y << ", " << l.size.width << " x " << l.size.height << ")";
            differences.push_back(msg.str());
        }
    }
    static const std::vector<std::string> known = known_differences();
    if (std::find(known.begin(), known.end(), GetParam()) != known.end()) {
        ASSERT_FALSE(differences.empty()) << "now matches the browser: remove it from known_differences.txt";
        GTEST_SKIP() << "known difference: " << differences.front();
    }
    for (auto& d : differences)
        ADD_FAILURE() << d;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BrowserFixture, testing::ValuesIn(fixture_names()),
                         [](const testing::TestParamInfo<std::string>& fixture) {
                             std::string name = fixture.param;
                             std::replace(name.begin(), name.end(), '/', '_');
                             return name;
                         });

// The corpus itself: every fixture parses and is recorded.
TEST(FixtureCorpus, EveryFixtureIsRecorded) {
    std::size_t boxes = 0;
    for (auto& name : fixture_names()) {
        std::filesystem::path dir(FLEX_LAYOUT_FIXTURES);
        std::string error;
        auto parsed = parse_fixture(read_file(dir / (name + ".html")), error);
        ASSERT_TRUE(parsed) << name << ": " << error;
        ASSERT_TRUE(std::filesystem::exists(dir / (name + ".json"))) << name;
        boxes += parsed->size();
    }
    RecordProperty("boxes", static_cast<int>(boxes));
    std::cout << fixture_names().size() << " fixtures, " << boxes << " boxes\n";
}

// The engine's scratch storage outlives a layout (per-thread stacks of item and child lists):
// nothing a tree leaves there may change the next tree's boxes. Every fixture is laid out in
// order, then in the reverse order, and each tree's boxes must be the same bit for bit.
TEST(FixtureCorpus, BoxesDoNotDependOnTheTreesLaidOutBefore) {
    std::filesystem::path dir(FLEX_LAYOUT_FIXTURES);
    const std::vector<std::string> names = fixture_names();
    std::vector<std::vector<Box>> trees;
    for (auto& name : names) {
        std::string error;
        auto parsed = parse_fixture(read_file(dir / (name + ".html")), error);
        ASSERT_TRUE(parsed) << name << ": " << error;
        trees.push_back(std::move(*parsed));
    }
    auto boxes_of = [&](std::size_t k) {
        auto laid_out = lay_out(trees[k], {800, 600});
        EXPECT_TRUE(laid_out.has_value());
        return laid_out ? laid_out->absolute : std::vector<Layout>{};
    };
    std::vector<std::vector<Layout>> forward;
    for (std::size_t k = 0; k < trees.size(); ++k)
        forward.push_back(boxes_of(k));
    for (std::size_t k = trees.size(); k-- > 0;) {
        const std::vector<Layout> backward = boxes_of(k);
        ASSERT_EQ(backward.size(), forward[k].size());
        EXPECT_EQ(std::memcmp(backward.data(), forward[k].data(), backward.size() * sizeof(Layout)), 0)
            << names[k] << " laid out after other trees";
    }
}

}  // namespace
}  // namespace flex_layout::fixtures
