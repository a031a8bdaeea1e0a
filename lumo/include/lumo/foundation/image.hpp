#pragma once
// Encoded images as the framework passes them around (clipboard entries, window icons, image
// sources). Decoding belongs to the image loaders; an Image only carries the bytes, their
// format and an id that is a hash of the bytes.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace lumo {

enum class ImageFormat : std::uint8_t {
    Png = 0,
    Jpeg = 1,
    Webp = 2,
    Gif = 3,
    Svg = 4,
    Bmp = 5,
    Tiff = 6,
    Ico = 7,
    Pnm = 8,
};

class Image {
public:
    static Image from_bytes(ImageFormat format, std::vector<std::uint8_t> bytes);

    ImageFormat format() const noexcept { return format_; }
    std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }
    std::uint64_t id() const noexcept { return id_; }

    // Same format and bytes: a 64-bit hash alone could join two different images.
    friend bool operator==(const Image& a, const Image& b) noexcept {
        return a.id_ == b.id_ && a.format_ == b.format_ && a.bytes_ == b.bytes_;
    }

private:
    Image(ImageFormat format, std::vector<std::uint8_t> bytes, std::uint64_t id)
        : format_(format), bytes_(std::move(bytes)), id_(id) {}

    ImageFormat format_;
    std::vector<std::uint8_t> bytes_;
    std::uint64_t id_;
};

}  // namespace lumo

template <>
struct std::hash<lumo::Image> {
    std::size_t operator()(const lumo::Image& image) const noexcept { return image.id(); }
};
