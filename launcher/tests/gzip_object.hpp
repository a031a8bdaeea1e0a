// A published object for tests: content, its gzip form and its manifest entry.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "distrib/crypto.hpp"
#include "distrib/paths.hpp"
#include "distrib/records.hpp"
#include "publisher.hpp"

namespace launcher::testing {

// Text that compresses somewhat but not to nothing, so that objects have a real length.
inline std::string sample_content(std::size_t size, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (auto& c : s)
        c = static_cast<char>('a' + rng() % 16);
    return s;
}

struct Object {
    std::string content;
    std::string gz;
    distrib::ManifestFile entry;

    static Object make(std::string content, std::string path = "data/file.bin") {
        Object o{std::move(content), {}, {}};
        o.gz = publisher::gzip(o.content);
        o.entry = distrib::ManifestFile{std::move(path), distrib::sha256_hex(o.content), o.content.size(), o.gz.size(),
                                        false};
        return o;
    }
    std::string server_path() const {
        std::string path = "/";  // appended: GCC 12 sees a false overlap in "/" + string
        path += distrib::object_path(entry.sha256);
        return path;
    }
};

}  // namespace launcher::testing
