#include "lumo/support/seahash.hpp"

namespace lumo::seahash {

// Each whole little-endian 8-byte word goes into the next lane in turn (a, b, c, d, a, ...):
// lane = diffuse(lane ^ word). A last partial word is zero-padded and goes in the same way.
// The result is diffuse(a ^ b ^ c ^ d ^ total byte count).

void Hasher::push_word(std::uint64_t word) noexcept {
    state_[lane_] = diffuse(state_[lane_] ^ word);
    lane_ = (lane_ + 1) & 3;
}

void Hasher::write(std::span<const std::byte> bytes) noexcept {
    written_ += bytes.size();
    for (std::byte byte : bytes) {
        tail_ |= static_cast<std::uint64_t>(byte) << (8 * tail_len_);
        if (++tail_len_ == 8) {
            push_word(tail_);
            tail_ = 0;
            tail_len_ = 0;
        }
    }
}

std::uint64_t Hasher::finish() const noexcept {
    std::uint64_t lanes[4] = {state_[0], state_[1], state_[2], state_[3]};
    if (tail_len_ > 0)
        lanes[lane_] = diffuse(lanes[lane_] ^ tail_);
    return diffuse(lanes[0] ^ lanes[1] ^ lanes[2] ^ lanes[3] ^ written_);
}

std::uint64_t hash(std::span<const std::byte> bytes) noexcept {
    Hasher hasher;
    hasher.write(bytes);
    return hasher.finish();
}

}  // namespace lumo::seahash
