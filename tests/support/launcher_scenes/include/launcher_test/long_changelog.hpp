#pragma once
// A changelog long enough to fill the news panel: 40 versions of three lines in two sections.
#include <string>

#include "distrib/records.hpp"

namespace launcher_test {

inline distrib::Changelog long_changelog() {
    distrib::Changelog changelog;
    for (int i = 0; i < 40; ++i)
        changelog.versions.push_back({"v1." + std::to_string(40 - i),
                                      "2026-11-" + std::to_string(10 + i % 18),
                                      {{"Nouveautés",
                                        {"La forge brille plus fort au crépuscule.",
                                         "Les cascades gèlent désormais en hiver, et les passages cachés derrière "
                                         "elles s'ouvrent aux plus patients."}},
                                       {"Corrections", {"Le son des cloches ne se coupe plus au loin."}}}});
    return changelog;
}

}  // namespace launcher_test
