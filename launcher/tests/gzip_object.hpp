// A published object for tests: content, its gzip form and its manifest entry.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>

#include "distrib/crypto.hpp"
#include "distrib/paths.hpp"
#include "distrib/records.hpp"

namespace launcher::testing {

inline std::string gzip(const std::string& content) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, content.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  z.avail_in = static_cast<uInt>(content.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Text that compresses somewhat but not to nothing, so that objects have a real length.
inline std::string sample_content(std::size_t size, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>('a' + rng() % 16);
  return s;
}

struct Object {
  std::string content;
  std::string gz;
  distrib::ManifestFile entry;

  static Object make(std::string content, std::string path = "data/file.bin") {
    Object o{std::move(content), {}, {}};
    o.gz = gzip(o.content);
    o.entry = distrib::ManifestFile{std::move(path), distrib::sha256_hex(o.content), o.content.size(), o.gz.size(), false};
    return o;
  }
  std::string server_path() const { return "/" + distrib::object_path(entry.sha256); }
};

}  // namespace launcher::testing
