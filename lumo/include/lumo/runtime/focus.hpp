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
#include <limits>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "lumo/support/slot_map.hpp"

namespace lumo {

class App;
class Window;

// Names a focus slot: its index and version (odd while the slot is live). Index 0 is never
// handed out.
struct FocusId {
    SlotKey key;

    // Whether the window's focused element is live and is this one or encloses it in the
    // window's rendered frame (defined with the window).
    bool within_focused(const Window& window, App& app) const;
    // The other way round: whether the live focused element is this one or lies inside it, as
    // in-focus styles light the containers of the focused element.
    bool contains_focused(const Window& window, App& app) const;
    // "FocusId(<index>v<version>)".
    std::string debug_string() const;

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

    // Release, in two steps so that the windows are blurred with the table unlocked (a handle
    // cloned or dropped while a window is updated would otherwise wait on its own thread):
    // the ids of the live slots whose count is 0, in index order ...
    std::vector<FocusId> dropped_ids() const;
    // ... and then the freeing of those of them whose count is still 0.
    void remove_dropped(std::span<const FocusId> ids);

    // The tab settings of a live slot (index 0 and no tab stop otherwise).
    std::ptrdiff_t tab_index(FocusId id) const;
    bool tab_stop(FocusId id) const;
    // The count of a live slot, 0 otherwise.
    std::uint64_t ref_count(FocusId id) const;

    // Number of live slots (count 0 included, until released).
    std::size_t len() const;

private:
    friend class FocusHandle;
    friend struct FocusMapTestAccess;

    struct Slot {
        Slot() = default;
        // Slots move only while the table grows, under the exclusive lock.
        Slot(Slot&& other) noexcept;
        std::uint32_t version = 0;  // odd while live
        std::uint32_t next_free = 0;
        std::atomic<std::uint64_t> ref_count{0};
        std::ptrdiff_t tab_index = 0;
        bool tab_stop = false;
    };

    FocusId allocate();
    // The live slot of the id, or null; the caller holds the lock.
    Slot* find(FocusId id) noexcept;
    const Slot* find(FocusId id) const noexcept;
    // One more count unless the slot is dead (count 0) or the count would wrap.
    static bool try_acquire(Slot& slot) noexcept;

    mutable std::shared_mutex lock_;
    std::vector<Slot> slots_;      // slot 0 is a sentinel
    std::uint32_t free_head_ = 0;  // 0: no free slot
    std::size_t len_ = 0;
    // The most slots the table may hold; lowered by tests to reach the limit.
    std::size_t slot_limit_ = std::numeric_limits<std::uint32_t>::max();
};

// A counted reference to one focus slot, keeping the slot alive. Copies add a count,
// destruction takes one away; a moved-from handle is inert.
class FocusHandle {
public:
    // A new slot with count 1, tab index 0, not a tab stop (a free slot is reused, else one is
    // appended; a full 32-bit index space is fatal).
    explicit FocusHandle(const std::shared_ptr<FocusMap>& focus_map);
    // Fatal when the slot is missing or dead, which a live handle rules out.
    FocusHandle(const FocusHandle& other);
    FocusHandle(FocusHandle&& other) noexcept;
    FocusHandle& operator=(const FocusHandle& other);
    FocusHandle& operator=(FocusHandle&& other) noexcept;
    ~FocusHandle();

    // A new handle to a live slot whose count is above 0; none for a stale, dead or released
    // id.
    static std::optional<FocusHandle> for_id(FocusId id, const std::shared_ptr<FocusMap>& focus_map);

    FocusId id() const noexcept { return id_; }
    std::ptrdiff_t tab_index() const noexcept { return tab_index_; }
    bool tab_stop() const noexcept { return tab_stop_; }
    // Set here and in the slot, so that later clones and for_id see them.
    FocusHandle& tab_index(std::ptrdiff_t index);
    FocusHandle& tab_stop(bool tab_stop);
    const std::shared_ptr<FocusMap>& focus_map() const noexcept { return focus_map_; }

private:
    FocusHandle(FocusId id, std::shared_ptr<FocusMap> focus_map, std::ptrdiff_t tab_index, bool tab_stop) noexcept
        : id_(id), focus_map_(std::move(focus_map)), tab_index_(tab_index), tab_stop_(tab_stop) {}
    void release() noexcept;

    FocusId id_;
    std::shared_ptr<FocusMap> focus_map_;
    std::ptrdiff_t tab_index_ = 0;
    bool tab_stop_ = false;
};

// A focus id with a weak reference to its table: it holds no count.
class WeakFocusHandle {
public:
    WeakFocusHandle(FocusId id, std::weak_ptr<FocusMap> focus_map) noexcept
        : id_(id), focus_map_(std::move(focus_map)) {}
    explicit WeakFocusHandle(const FocusHandle& handle) noexcept : WeakFocusHandle(handle.id(), handle.focus_map()) {}

    FocusId id() const noexcept { return id_; }
    // A handle while the slot is live and counted.
    std::optional<FocusHandle> upgrade() const;

private:
    FocusId id_;
    std::weak_ptr<FocusMap> focus_map_;
};

}  // namespace lumo

template <>
struct std::hash<lumo::FocusId> {
    std::size_t operator()(lumo::FocusId focus) const noexcept { return std::hash<std::uint64_t>{}(focus.as_u64()); }
};
