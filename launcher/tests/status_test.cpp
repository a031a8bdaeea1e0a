// Sizes, counts, progress lines and error explanations in both languages.
#include <cerrno>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "launcher/status.hpp"

namespace launcher::testing {
namespace {

// U+00A0 before a unit, U+202F between French digit groups, U+00B7 before a rate.
#define NBSP "\u00A0"
// Both macros are string literals, so they join the digits and units by concatenation inside each
// expected value.
#define NNBSP "\u202F"
#define DOT "\u00B7"

// From the table: values below 10 show one decimal, with a comma in French and a point in English.
// Values from 10 up are whole numbers, and a trailing ,0 or .0 is not shown. A value that would
// round to 1000 moves to the next unit, so 999'500 bytes is 1 MB. GB is the largest unit, so the
// maximum uint64 shows as 18446744074 GB.
TEST(StatusSize, RoundsAndWordsAsThePlayerReadsIt) {
    struct Case {
        std::uint64_t bytes;
        const char* french;
        const char* english;
    };
    const Case cases[] = {
        {0, "0" NBSP "Ko", "0" NBSP "KB"},
        {1, "0" NBSP "Ko", "0" NBSP "KB"},
        {49, "0" NBSP "Ko", "0" NBSP "KB"},
        {50, "0,1" NBSP "Ko", "0.1" NBSP "KB"},
        {500, "0,5" NBSP "Ko", "0.5" NBSP "KB"},
        {1000, "1" NBSP "Ko", "1" NBSP "KB"},
        {9'940, "9,9" NBSP "Ko", "9.9" NBSP "KB"},
        {9'950, "10" NBSP "Ko", "10" NBSP "KB"},
        {10'500, "10" NBSP "Ko", "10" NBSP "KB"},  // a tie goes to the even digit
        {11'500, "12" NBSP "Ko", "12" NBSP "KB"},
        {999'499, "999" NBSP "Ko", "999" NBSP "KB"},
        {999'500, "1" NBSP "Mo", "1" NBSP "MB"},
        {1'234'567, "1,2" NBSP "Mo", "1.2" NBSP "MB"},
        {1'250'000, "1,2" NBSP "Mo", "1.2" NBSP "MB"},
        {1'350'000, "1,4" NBSP "Mo", "1.4" NBSP "MB"},
        {9'949'999, "9,9" NBSP "Mo", "9.9" NBSP "MB"},
        {9'950'000, "10" NBSP "Mo", "10" NBSP "MB"},
        {512'000'000, "512" NBSP "Mo", "512" NBSP "MB"},
        {999'499'999, "999" NBSP "Mo", "999" NBSP "MB"},
        {999'500'000, "1" NBSP "Go", "1" NBSP "GB"},
        {1'200'000'000, "1,2" NBSP "Go", "1.2" NBSP "GB"},
        {1'000'000'000'000, "1000" NBSP "Go", "1000" NBSP "GB"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744074" NBSP "Go", "18446744074" NBSP "GB"},
    };
    // Each case runs in both languages. The streamed byte count names the failing case in the
    // report.
    for (const Case& c : cases) {
        EXPECT_EQ(status::size(Lang::French, c.bytes), c.french) << c.bytes;
        EXPECT_EQ(status::size(Lang::English, c.bytes), c.english) << c.bytes;
    }
}

// French separates groups of three with a narrow no-break space, English with a comma. Numbers
// below 1000 have no separator.
TEST(StatusCount, GroupsDigitsByThree) {
    struct Case {
        std::uint64_t n;
        const char* french;
        const char* english;
    };
    const Case cases[] = {
        {0, "0", "0"},
        {999, "999", "999"},
        {1000, "1" NNBSP "000", "1,000"},
        {12'345, "12" NNBSP "345", "12,345"},
        {123'456, "123" NNBSP "456", "123,456"},
        {1'234'567, "1" NNBSP "234" NNBSP "567", "1,234,567"},
        {std::numeric_limits<std::uint64_t>::max(),
         "18" NNBSP "446" NNBSP "744" NNBSP "073" NNBSP "709" NNBSP "551" NNBSP "615", "18,446,744,073,709,551,615"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(status::count(Lang::French, c.n), c.french) << c.n;
        EXPECT_EQ(status::count(Lang::English, c.n), c.english) << c.n;
    }
}

// Each line reads "done of total", with a rate after a middle dot only when the rate is positive.
// Zero, negative and NaN rates drop that part, while 0.5 B/s still shows as 0 KB/s. A done value
// above the total is shown as the total, so 6'000 of 5'000 reads 5 KB of 5 KB. A rate of 1e30 caps
// at the largest uint64, the same 18446744074 GB as in the size test.
TEST(StatusProgress, SizesAndRate) {
    struct Case {
        std::uint64_t done;
        std::uint64_t total;
        std::optional<double> rate;
        const char* french;
        const char* english;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {512'000'000, 1'200'000'000, 8'400'000.0, "512" NBSP "Mo sur 1,2" NBSP "Go " DOT " 8,4" NBSP "Mo/s",
         "512" NBSP "MB of 1.2" NBSP "GB " DOT " 8.4" NBSP "MB/s"},
        {10, 5, std::nullopt, "0" NBSP "Ko sur 0" NBSP "Ko", "0" NBSP "KB of 0" NBSP "KB"},
        {6'000, 5'000, std::nullopt, "5" NBSP "Ko sur 5" NBSP "Ko", "5" NBSP "KB of 5" NBSP "KB"},  // done above total
        {0, 0, 0.5, "0" NBSP "Ko sur 0" NBSP "Ko " DOT " 0" NBSP "Ko/s",
         "0" NBSP "KB of 0" NBSP "KB " DOT " 0" NBSP "KB/s"},
        {0, 0, 0.0, "0" NBSP "Ko sur 0" NBSP "Ko", "0" NBSP "KB of 0" NBSP "KB"},
        {0, 0, -3.0, "0" NBSP "Ko sur 0" NBSP "Ko", "0" NBSP "KB of 0" NBSP "KB"},
        {0, 0, nan, "0" NBSP "Ko sur 0" NBSP "Ko", "0" NBSP "KB of 0" NBSP "KB"},
        // The fraction of the rate is dropped first: 1,250.5 B/s is 1,250 B/s, an exact tie that
        // goes to 1.2, where 1.2505 would show 1.3.
        {1'000, 2'000, 1'250.5, "1" NBSP "Ko sur 2" NBSP "Ko " DOT " 1,2" NBSP "Ko/s",
         "1" NBSP "KB of 2" NBSP "KB " DOT " 1.2" NBSP "KB/s"},
        {0, 1, 1e30, "0" NBSP "Ko sur 0" NBSP "Ko " DOT " 18446744074" NBSP "Go/s",
         "0" NBSP "KB of 0" NBSP "KB " DOT " 18446744074" NBSP "GB/s"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(status::progress(Lang::French, c.done, c.total, c.rate), c.french) << c.done << "/" << c.total;
        EXPECT_EQ(status::progress(Lang::English, c.done, c.total, c.rate), c.english) << c.done << "/" << c.total;
    }
}

// explain returns one row of the language's text table for each kind of error. Several kinds share
// a row: content mismatch, JSON, distrib I/O and too-large all use row 53, and EACCES and EPERM
// both use row 55.
TEST(StatusExplain, EveryErrorKindToItsRow) {
    // Builds a disk error from a plain errno value in the generic category.
    auto disk = [](int e) { return Error::disk(std::error_code(e, std::generic_category())); };
    struct Case {
        const char* name;
        Error error;
        std::size_t row;
    };
    const Case cases[] = {
        {"transport", Error::Transport{"délai dépassé"}, 51},
        {"http status", Error::HttpStatus{"u", 503, std::nullopt}, 50},
        {"bad signature", distrib::Error(distrib::ErrorKind::BadSignature), 52},
        {"content mismatch", distrib::Error(distrib::ErrorKind::ContentMismatch, "a"), 53},
        {"json", distrib::Error(distrib::ErrorKind::JsonFailure, "x"), 53},
        {"distrib io", distrib::Error(std::error_code(EACCES, std::generic_category())), 53},
        {"permission denied", disk(EACCES), 55},
        {"not permitted", disk(EPERM), 55},
        {"disk full", disk(ENOSPC), 54},
        {"replayed", Error::Replayed{6, 7}, 57},
        {"no version", Error::NoVersion{distrib::Platform::LinuxX86_64}, 58},
        {"interrupted", Error::Interrupted{"p"}, 59},
        {"too large", Error::TooLarge{"p"}, 53},
        {"launcher too old", Error::LauncherTooOld{"v0.2.0"}, 60},
        {"not installed", Error::NotInstalled{}, 26},
        {"another launcher at work", Error::Busy{}, 84},
    };
    // The same row number is expected in both languages, so the two tables must keep their rows in
    // the same order.
    for (Lang lang : {Lang::French, Lang::English})
        for (const Case& c : cases)
            EXPECT_EQ(status::explain(lang, c.error), texts(lang)[c.row]) << c.name;
}

// Disk errors without a row of their own give a prefix plus the system's message for the code,
// ending with a period.
TEST(StatusExplain, OtherDiskErrorsNameTheSystemMessage) {
    for (int e : {EROFS, EDQUOT, ENOENT, EIO}) {
        std::error_code io(e, std::generic_category());
        EXPECT_EQ(status::explain(Lang::French, Error::disk(io)), "Erreur du disque : " + io.message() + ".");
        EXPECT_EQ(status::explain(Lang::English, Error::disk(io)), "Disk error: " + io.message() + ".");
    }
    // The classification is by kind, whatever the category the code came in.
    EXPECT_EQ(status::explain(Lang::English, Error::disk(std::error_code(ENOSPC, std::system_category()))),
              texts(Lang::English)[54]);
}

}  // namespace
}  // namespace launcher::testing
