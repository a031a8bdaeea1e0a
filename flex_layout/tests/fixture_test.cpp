// Compares the engine with the browser on every recorded fixture (see fixtures/README.md).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "fixture_corpus.hpp"
#include "fixture_parser.hpp"
#include "flex_layout/tree.hpp"

namespace flex_layout::fixtures {
namespace {

class BrowserFixture : public testing::TestWithParam<std::string> {};

TEST_P(BrowserFixture, MatchesTheBrowser) {
    auto differences = differences_from_browser(GetParam());
    ASSERT_TRUE(differences.has_value()) << differences.error();
    static const std::vector<std::string> known = known_differences();
    if (std::find(known.begin(), known.end(), GetParam()) != known.end()) {
        ASSERT_FALSE(differences->empty()) << "now matches the browser: remove it from known_differences.txt";
        GTEST_SKIP() << "known difference: " << differences->front();
    }
    for (auto& d : *differences)
        ADD_FAILURE() << d;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BrowserFixture, testing::ValuesIn(fixture_names()),
                         [](const testing::TestParamInfo<std::string>& fixture) {
                             std::string name = fixture.param;
                             std::replace(name.begin(), name.end(), '/', '_');
                             return name;
                         });

// The corpus itself: every fixture parses and is recorded. The corpus is some thousands of
// fixtures: checked in parts, each a test, so that CTest's shards spread them.
constexpr std::size_t CORPUS_PARTS = 16;

// The fixtures of part `part`: the corpus in name order, cut in CORPUS_PARTS runs of one length
// (the last shorter), so that every fixture is in one part whatever the corpus holds.
std::vector<std::string> corpus_part(std::size_t part) {
    const std::vector<std::string> names = fixture_names();
    const std::size_t length = (names.size() + CORPUS_PARTS - 1) / CORPUS_PARTS;
    const std::size_t first = std::min(part * length, names.size());
    const std::size_t last = std::min(first + length, names.size());
    return {names.begin() + static_cast<std::ptrdiff_t>(first), names.begin() + static_cast<std::ptrdiff_t>(last)};
}

class FixtureCorpusPart : public testing::TestWithParam<std::size_t> {};

TEST_P(FixtureCorpusPart, EveryFixtureIsRecorded) {
    std::size_t boxes = 0;
    const std::vector<std::string> names = corpus_part(GetParam());
    for (auto& name : names) {
        std::filesystem::path dir(FLEX_LAYOUT_FIXTURES);
        std::string error;
        auto parsed = parse_fixture(read_file((dir / (name + ".html")).string()), error);
        ASSERT_TRUE(parsed) << name << ": " << error;
        ASSERT_TRUE(std::filesystem::exists(dir / (name + ".json"))) << name;
        boxes += parsed->size();
    }
    RecordProperty("boxes", static_cast<int>(boxes));
    std::cout << names.size() << " fixtures, " << boxes << " boxes\n";
}

INSTANTIATE_TEST_SUITE_P(Parts, FixtureCorpusPart, testing::Range<std::size_t>(0, CORPUS_PARTS));

// Fragments the browser would lay out as something else than the tests do are refused.
TEST(FixtureParser, RefusesWhatTheTestsCannotLayOutAsTheBrowserDoes) {
    const struct {
        const char* fragment;
        const char* error;
    } cases[] = {
        {R"(<div data-measure="2,10,10"><div></div></div>)", "a measured leaf has children"},
        {R"(<div style="display: flex" data-measure="2,10,10"></div>)", "a measured leaf is a flex or grid container"},
        {R"(<div style="display: grid" data-measure="10 20,10"></div>)", "a measured leaf is a flex or grid container"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parse_fixture(c.fragment, error)) << c.fragment;
        EXPECT_EQ(error, c.error) << c.fragment;
    }
    std::string error;
    EXPECT_TRUE(parse_fixture(R"(<div style="display: block" data-measure="2,10,10"></div>)", error)) << error;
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
        auto parsed = parse_fixture(read_file((dir / (name + ".html")).string()), error);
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
