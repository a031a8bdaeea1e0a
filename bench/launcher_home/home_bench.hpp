#pragma once
// The Home view's busiest state for the frame benchmarks, over an engine that reaches nothing.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "distrib/deployment.hpp"
#include "launcher_test/long_changelog.hpp"
#include "launcher_window/home.hpp"

namespace home_bench {

using namespace launcher::window;

using launcher_test::long_changelog;

// The long changelog repeated until it holds `bytes` of text.
inline distrib::Changelog huge_changelog(std::size_t bytes) {
    const distrib::Changelog one = long_changelog();
    distrib::Changelog changelog;
    std::size_t size = 0;
    while (size < bytes) {
        distrib::Version version = one.versions[changelog.versions.size() % one.versions.size()];
        version.number = "v0." + std::to_string(changelog.versions.size());
        for (const distrib::Section& section : version.sections)
            for (const std::string& line : section.lines)
                size += line.size();
        changelog.versions.push_back(std::move(version));
    }
    return changelog;
}

// The long changelog whose newest version has one line of `bytes` words.
inline distrib::Changelog one_line_changelog(std::size_t bytes) {
    distrib::Changelog changelog = long_changelog();
    std::string line;
    while (line.size() < bytes)
        line += "la forge brille ";
    changelog.versions[0].sections[0].lines.push_back(std::move(line));
    return changelog;
}

// fonte halfway into its fade to forge (both paintings and their particles), the news open on a
// long changelog with three versions unfolded, the gear menu open.
inline void busiest(Home& h, lumo::Context<Home>& cx) {
    h.splash = 1;
    h.splash_pinned = false;
    h.started = cx.app().background_executor().now() - std::chrono::microseconds(13'936'000);
    h.changelog = long_changelog();
    h.expanded = {0, 1, 2};
    h.news_open = true;
    h.overlay = GearMenu{};
}

// An engine that reaches nothing: the start-up check and the changelog fetch fail at once.
inline launcher::Launcher idle_engine(const std::filesystem::path& data) {
    const auto& key = distrib::deployment::PUBLIC_KEY;
    return launcher::Launcher("http://127.0.0.1:9", data / "game", distrib::Platform::MacosArm64,
                              std::vector<std::uint8_t>(key.begin(), key.end()));
}

}  // namespace home_bench
