// Prints, for each named deviation (or the ones named as arguments), the fixtures that match the
// browser with it and differ once it is switched off: the candidates for its table entry.
#include <iostream>
#include <string>
#include <vector>

#include "../../src/deviations.hpp"
#include "../fixture_corpus.hpp"

int main(int argc, char** argv) {
    using namespace flex_layout;
    std::vector<std::string> matching;
    for (const std::string& name : fixtures::fixture_names())
        if (auto differences = fixtures::differences_from_browser(name); differences && differences->empty())
            matching.push_back(name);
    for (const detail::DeviationInfo& deviation : detail::deviations()) {
        bool wanted = argc == 1;
        for (int i = 1; i < argc; ++i)
            wanted = wanted || deviation.name == argv[i];
        if (!wanted)
            continue;
        std::cout << deviation.name << ':';
        auto index = static_cast<std::size_t>(deviation.id);
        detail::deviation_switched_off[index] = true;
        for (const std::string& name : matching)
            if (auto without = fixtures::differences_from_browser(name); without && !without->empty())
                std::cout << ' ' << name;
        detail::deviation_switched_off[index] = false;
        std::cout << std::endl;
    }
    return 0;
}
