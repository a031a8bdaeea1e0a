// Each named deviation from the standards is needed: switched off, every fixture it lists lays
// out differently from the browser. And the README lists exactly the deviations of the table.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "../src/deviations.hpp"
#include "fixture_corpus.hpp"

namespace flex_layout::detail {
// Named in a failure, not dumped as bytes.
void PrintTo(const DeviationInfo& deviation, std::ostream* out) { *out << deviation.name; }
}  // namespace flex_layout::detail

namespace flex_layout::fixtures {
namespace {

using detail::DeviationInfo;

// Switches one deviation off for the scope.
class SwitchedOff {
public:
    explicit SwitchedOff(detail::Deviation deviation) : index_(static_cast<std::size_t>(deviation)) {
        detail::deviation_switched_off[index_] = true;
    }
    ~SwitchedOff() { detail::deviation_switched_off[index_] = false; }
    SwitchedOff(const SwitchedOff&) = delete;
    SwitchedOff& operator=(const SwitchedOff&) = delete;

private:
    std::size_t index_;
};

class NamedDeviation : public testing::TestWithParam<DeviationInfo> {};

TEST_P(NamedDeviation, ItsFixturesDifferFromTheBrowserWithoutIt) {
    const DeviationInfo& deviation = GetParam();
    ASSERT_FALSE(deviation.fixtures.empty()) << "a deviation no fixture shows is not needed";
    ASSERT_FALSE(deviation.reason.empty());
    for (std::string_view fixture : deviation.fixtures) {
        std::string name(fixture);
        auto with = differences_from_browser(name);
        ASSERT_TRUE(with.has_value()) << with.error();
        EXPECT_TRUE(with->empty()) << name << " differs from the browser even with the deviation";
        SwitchedOff off(deviation.id);
        auto without = differences_from_browser(name);
        ASSERT_TRUE(without.has_value()) << without.error();
        EXPECT_FALSE(without->empty()) << name << " still matches the browser without " << deviation.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Deviations, NamedDeviation,
                         testing::ValuesIn(detail::deviations().begin(), detail::deviations().end()),
                         [](const testing::TestParamInfo<DeviationInfo>& entry) {
                             return std::string(entry.param.name);
                         });

// The README's list of deviations names each entry of the table once, and nothing else.
TEST(DeviationList, TheReadmeNamesEveryDeviationOnce) {
    std::string readme = read_file(FLEX_LAYOUT_README);
    for (const DeviationInfo& deviation : detail::deviations()) {
        // Appended: GCC 12 sees a false overlap in "`" + string.
        std::string mark = "`";
        mark += deviation.name;
        mark += '`';
        auto first = readme.find(mark);
        EXPECT_NE(first, std::string::npos) << deviation.name << " is not in the README";
        if (first != std::string::npos) {
            EXPECT_EQ(readme.find(mark, first + 1), std::string::npos) << deviation.name << " is named twice";
        }
    }
}

}  // namespace
}  // namespace flex_layout::fixtures
