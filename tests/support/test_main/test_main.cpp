// GoogleTest's entry, plus `--shard=I/N`: run every Nth registered test, starting at the Ith.
// CTest starts each program once per shard rather than once per test, since starting a
// sanitized program costs more than most of its tests. The shard goes in as a filter, not
// through GoogleTest's environment variables, so that a test's own child processes (started
// with a filter of their own) are never sharded again.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace {

struct Shard {
    int index = 0;
    int count = 1;
};

std::optional<Shard> parse_shard(std::string_view arg) {
    constexpr std::string_view prefix = "--shard=";
    if (!arg.starts_with(prefix))
        return std::nullopt;
    arg.remove_prefix(prefix.size());
    std::size_t slash = arg.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    Shard shard;
    auto [p1, e1] = std::from_chars(arg.data(), arg.data() + slash, shard.index);
    auto [p2, e2] = std::from_chars(arg.data() + slash + 1, arg.data() + arg.size(), shard.count);
    if (e1 != std::errc{} || e2 != std::errc{} || p1 != arg.data() + slash || p2 != arg.data() + arg.size() ||
        shard.count < 1 || shard.index < 0 || shard.index >= shard.count)
        return std::nullopt;
    return shard;
}

std::string shard_filter(const Shard& shard) {
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    std::string filter;
    int position = 0;
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t, ++position) {
            if (position % shard.count != shard.index)
                continue;
            if (!filter.empty())
                filter += ':';
            filter += suite.name();
            filter += '.';
            filter += suite.GetTestInfo(t)->name();
        }
    }
    // An empty shard runs nothing rather than everything.
    return filter.empty() ? "-*" : filter;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // A death test's child started afresh ("threadsafe" style) gets the parent's arguments and a
    // filter naming its one test: a shard here would replace that filter and run more.
    const bool death_test_child = !GTEST_FLAG_GET(internal_run_death_test).empty();
    for (int i = 1; i < argc && !death_test_child; ++i) {
        std::string_view arg = argv[i];
        if (!arg.starts_with("--shard"))
            continue;
        std::optional<Shard> shard = parse_shard(arg);
        if (!shard) {
            std::fprintf(stderr, "%s: expected --shard=I/N with 0 <= I < N, got %s\n", argv[0], argv[i]);
            return 2;
        }
        GTEST_FLAG_SET(filter, shard_filter(*shard));
    }
    return RUN_ALL_TESTS();
}
