/*
 * Stores values in a growable vector of slots and hands out keys pairing a slot index with that
 * slot's version, which get and remove check before touching the value. Removing a value makes its
 * slot's version even and pushes the slot onto a free list threaded through next_free and headed
 * by free_head_. A head equal to the slot count means the list is empty, so insert appends a slot.
 */
#pragma once
// A versioned slot map: values in a dense table of slots, reached by keys of (index, version).
// A removed slot's version moves on, so stale keys find nothing; freed slots are reused most
// recently freed first. Live slots have odd versions.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "lumo/support/fatal.hpp"

namespace lumo {

struct SlotKey {
    std::uint32_t index = 0;
    std::uint32_t version = 0;  // 0 never names a live slot

    // (version << 32) | index, the form stored in ids.
    constexpr std::uint64_t as_u64() const noexcept { return (static_cast<std::uint64_t>(version) << 32) | index; }
    // Inverse of as_u64: index 5 with version 3 packs to 0x0000000300000005 and unpacks to the
    // same key.
    static constexpr SlotKey from_u64(std::uint64_t value) noexcept {
        return {static_cast<std::uint32_t>(value), static_cast<std::uint32_t>(value >> 32)};
    }
    constexpr bool is_null() const noexcept { return version == 0; }
    friend constexpr bool operator==(SlotKey, SlotKey) noexcept = default;
    // Orders by index first, then version, following the member order.
    friend constexpr auto operator<=>(SlotKey, SlotKey) noexcept = default;
};

template <class V>
class SlotMap {
    struct Slot {
        std::uint32_t version = 0;
        std::uint32_t next_free = 0;  // while free
        std::optional<V> value;
    };

public:
    // One below 2^32, so the slot count, which free_head_ holds when the list is empty, still fits
    // in 32 bits.
    static constexpr std::size_t MAX_SLOTS = std::numeric_limits<std::uint32_t>::max();

    template <class F>
    SlotKey insert_with_key(F&& make) {
        std::uint32_t index;
        // A head below the slot count names a freed slot; popping it makes that slot's next_free
        // the new head.
        if (free_head_ < slots_.size()) {
            index = free_head_;
            free_head_ = slots_[index].next_free;
        } else {
            if (slots_.size() >= MAX_SLOTS)
                fatal("slot map is full");
            index = static_cast<std::uint32_t>(slots_.size());
            slots_.emplace_back();
            // The head is set to the new count, so the free list stays empty.
            free_head_ = static_cast<std::uint32_t>(slots_.size());
        }
        Slot& slot = slots_[index];
        // A fresh slot's 0 becomes 1; a freed slot's even version, say 2, becomes 3, so its old
        // key {index, 1} still finds nothing.
        slot.version |= 1;
        SlotKey key{index, slot.version};
        // make receives the final key before the value exists, so a value can store its own key.
        slot.value.emplace(std::invoke(std::forward<F>(make), key));
        ++len_;
        return key;
    }
    SlotKey insert(V value) {
        return insert_with_key([&](SlotKey) -> V { return std::move(value); });
    }

    V* get(SlotKey key) noexcept {
        // The odd test makes a key for a freed slot find nothing, even when its version matches.
        if (key.index >= slots_.size() || slots_[key.index].version != key.version || !(key.version & 1))
            return nullptr;
        return &*slots_[key.index].value;
    }
    const V* get(SlotKey key) const noexcept { return const_cast<SlotMap*>(this)->get(key); }
    bool contains(SlotKey key) const noexcept { return get(key) != nullptr; }

    std::optional<V> remove(SlotKey key) {
        if (get(key) == nullptr)
            return std::nullopt;
        Slot& slot = slots_[key.index];
        std::optional<V> value = std::move(slot.value);
        slot.value.reset();
        // Pushed at the head, this slot is the first one a later insert reuses.
        slot.version += 1;  // even: free
        slot.next_free = free_head_;
        free_head_ = key.index;
        --len_;
        return value;
    }

    std::size_t size() const noexcept { return len_; }
    bool empty() const noexcept { return len_ == 0; }
    // Runs through remove, so slots stay allocated and their versions move on; afterwards the
    // highest freed index is reused first.
    void clear() {
        for (std::uint32_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].version & 1)
                remove({i, slots_[i].version});
    }

    // Calls f(key, value) for every live slot in index order.
    template <class F>
    void for_each(F&& f) {
        for (std::uint32_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].version & 1)
                f(SlotKey{i, slots_[i].version}, *slots_[i].value);
    }
    template <class F>
    void for_each(F&& f) const {
        for (std::uint32_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].version & 1)
                f(SlotKey{i, slots_[i].version}, *slots_[i].value);
    }
    std::vector<SlotKey> keys() const {
        std::vector<SlotKey> result;
        for_each([&](SlotKey key, const V&) { result.push_back(key); });
        return result;
    }

private:
    std::vector<Slot> slots_;
    std::uint32_t free_head_ = 0;
    std::size_t len_ = 0;
};

}  // namespace lumo

template <>
struct std::hash<lumo::SlotKey> {
    std::size_t operator()(lumo::SlotKey key) const noexcept { return std::hash<std::uint64_t>{}(key.as_u64()); }
};
