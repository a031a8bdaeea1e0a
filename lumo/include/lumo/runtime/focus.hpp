#pragma once
// Focus handles: counted handles into one table of focus slots that the App shares with every
// window. A handle may be cloned and dropped on any thread, so the table sits behind a
// reader-writer lock and the counts are atomics; slots whose count has reached 0 are freed
// by the App on the main thread, while it flushes its effects (a window focused on one of
// them loses focus there).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "lumo/support/slot_map.hpp"

namespace lumo {

// Names a focus slot: its index and version. Index 0 is never handed out.
struct FocusId {
    SlotKey key;

    std::uint64_t as_u64() const noexcept { return key.as_u64(); }
    friend constexpr bool operator==(const FocusId&, const FocusId&) noexcept = default;
    friend constexpr auto operator<=>(const FocusId&, const FocusId&) noexcept = default;
};

// The focus-handle table.
class FocusMap {
public:
    FocusMap();
    FocusMap(const FocusMap&) = delete;
    FocusMap& operator=(const FocusMap&) = delete;

    // Frees every slot whose count has reached 0 and answers their ids, in index order. The
    // lock is held only while the slots are freed: the caller blurs the windows afterwards,
    // so a focus handle dropped during that work does not wait on the lock held by its own
    // thread.
    std::vector<FocusId> release_dropped();

    // The tab settings of a live slot.
    std::optional<std::ptrdiff_t> tab_index(FocusId id) const;
    bool tab_stop(FocusId id) const;
    void set_tab_index(FocusId id, std::optional<std::ptrdiff_t> index);
    void set_tab_stop(FocusId id, bool tab_stop);

    // Number of live slots (count 0 included, until released).
    std::size_t len() const;

private:
    friend class FocusHandle;

    struct Slot {
        Slot() = default;
        // Slots move only while the table grows, under the exclusive lock.
        Slot(Slot&& other) noexcept;
        std::uint32_t version = 0;  // odd while live
        std::uint32_t next_free = 0;
        std::atomic<std::uint64_t> ref_count{0};
        std::optional<std::ptrdiff_t> tab_index;
        bool tab_stop = false;
    };

    FocusId allocate();
    // The live slot of the id, or null; the caller holds the lock.
    Slot* find(FocusId id) noexcept;
    const Slot* find(FocusId id) const noexcept;

    mutable std::shared_mutex lock_;
    std::vector<Slot> slots_;      // slot 0 is a sentinel
    std::uint32_t free_head_ = 0;  // 0: no free slot
    std::size_t len_ = 0;
};

// A counted reference to one focus slot. Copies add a count, destruction takes one away; once
// the table is gone every operation is inert.
class FocusHandle {
public:
    // A new slot with count 1, no tab index, not a tab stop (a free slot is reused, else one is
    // appended; a full 32-bit index space is fatal).
    explicit FocusHandle(const std::shared_ptr<FocusMap>& focus_map);
    FocusHandle(const FocusHandle& other);
    FocusHandle(FocusHandle&& other) noexcept;
    FocusHandle& operator=(const FocusHandle& other);
    FocusHandle& operator=(FocusHandle&& other) noexcept;
    ~FocusHandle();

    // A new handle to a slot whose count has not reached 0.
    static std::optional<FocusHandle> for_id(FocusId id, const std::shared_ptr<FocusMap>& focus_map);

    FocusId id() const noexcept { return id_; }

private:
    FocusHandle(FocusId id, std::weak_ptr<FocusMap> focus_map) noexcept : id_(id), focus_map_(std::move(focus_map)) {}
    void release() noexcept;

    FocusId id_;
    std::weak_ptr<FocusMap> focus_map_;
};

}  // namespace lumo

template <>
struct std::hash<lumo::FocusId> {
    std::size_t operator()(lumo::FocusId id) const noexcept { return std::hash<std::uint64_t>{}(id.as_u64()); }
};
