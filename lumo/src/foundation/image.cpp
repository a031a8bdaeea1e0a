/*
 * Builds an Image whose id hashes the byte count and then the bytes; the format does not enter the
 * id.
 */
#include "lumo/foundation/image.hpp"

#include "lumo/support/hash.hpp"

namespace lumo {

Image Image::from_bytes(ImageFormat format, std::vector<std::uint8_t> bytes) {
    Hasher hasher;
    hasher.write_usize(bytes.size());
    hasher.write_bytes(std::as_bytes(std::span(bytes)));
    std::uint64_t id = hasher.finish();
    return Image(format, std::move(bytes), id);
}

}  // namespace lumo
