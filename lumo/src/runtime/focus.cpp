/*
 * Keeps a table of reference-counted focus slots and the handles that own those counts. A slot is
 * live while its version is odd. Constructing a FocusHandle allocates a slot with count 1, copies
 * and for_id add one, and release takes one away. A slot at count 0 stays live until dropped_ids
 * lists it and remove_dropped puts it on the free list. The shared lock covers lookups and the
 * atomic count changes, the exclusive lock covers allocation, removal and writes to the tab
 * fields, and WeakFocusHandle becomes a handle again only through for_id.
 */
#include "lumo/runtime/focus.hpp"

#include <fmt/format.h>

#include <mutex>

#include "lumo/support/fatal.hpp"

namespace lumo {

// Index and version side by side, e.g. index 3 at version 5 prints as FocusId(3v5).
std::string FocusId::debug_string() const { return fmt::format("FocusId({}v{})", key.index, key.version); }

// std::atomic can be neither copied nor moved, so the count is loaded and stored into the new
// slot; this lets a slot be moved, e.g. when slots_ grows.
FocusMap::Slot::Slot(Slot&& other) noexcept
    : version(other.version), next_free(other.next_free), ref_count(other.ref_count.load()), tab_index(other.tab_index),
      tab_stop(other.tab_stop) {}

// Slot 0 is a placeholder that is never handed out: find rejects index 0, and free_head_ uses 0 to
// mean that the free list is empty.
FocusMap::FocusMap() { slots_.emplace_back(); }

FocusId FocusMap::allocate() {
    std::unique_lock guard(lock_);
    std::uint32_t index;
    // The most recently freed slot is reused first; its next_free names the one freed before it.
    if (free_head_ != 0) {
        index = free_head_;
        free_head_ = slots_[index].next_free;
    } else {
        if (slots_.size() >= slot_limit_)
            fatal("the focus table is full");
        index = static_cast<std::uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    Slot& slot = slots_[index];
    // Setting the low bit marks the slot live, and a freed slot's even version becomes the next
    // odd one, e.g. 5 freed to 6 and reused as 7, so ids from the slot's earlier life no longer
    // match.
    slot.version |= 1;
    // The count of 1 belongs to the handle that asked for the slot.
    slot.ref_count.store(1);
    slot.tab_index = 0;
    slot.tab_stop = false;
    ++len_;
    return FocusId{SlotKey{index, slot.version}};
}

// An id matches only a live slot of the same version; index 0, an index past the table and a stale
// id whose slot was freed or reused all give nullptr.
FocusMap::Slot* FocusMap::find(FocusId id) noexcept {
    if (id.key.index == 0 || id.key.index >= slots_.size())
        return nullptr;
    Slot& slot = slots_[id.key.index];
    if (slot.version != id.key.version || !(slot.version & 1))
        return nullptr;
    return &slot;
}

const FocusMap::Slot* FocusMap::find(FocusId id) const noexcept { return const_cast<FocusMap*>(this)->find(id); }

// Adds one reference unless the count is 0, meaning the slot already waits for removal and must
// not be revived, or is at its maximum; compare_exchange_weak reloads count when it fails, so the
// loop retries with the current value.
bool FocusMap::try_acquire(Slot& slot) noexcept {
    std::uint64_t count = slot.ref_count.load();
    while (count != 0 && count != std::numeric_limits<std::uint64_t>::max()) {
        if (slot.ref_count.compare_exchange_weak(count, count + 1))
            return true;
    }
    return false;
}

// First half of removal: live slots that no handle references, gathered under the shared lock
// only, so handles can still be released meanwhile; remove_dropped takes the result afterwards.
std::vector<FocusId> FocusMap::dropped_ids() const {
    std::vector<FocusId> dropped;
    std::shared_lock guard(lock_);
    for (std::uint32_t index = 1; index < slots_.size(); ++index) {
        const Slot& slot = slots_[index];
        if ((slot.version & 1) && slot.ref_count.load() == 0)
            dropped.push_back(FocusId{SlotKey{index, slot.version}});
    }
    return dropped;
}

void FocusMap::remove_dropped(std::span<const FocusId> ids) {
    std::unique_lock guard(lock_);
    for (FocusId id : ids) {
        Slot* slot = find(id);
        // Each id is checked again under the exclusive lock; a duplicate id is skipped the second
        // time because the first removal already made its version even.
        if (slot == nullptr || slot->ref_count.load() != 0)
            continue;
        // Bumping to an even version invalidates every outstanding id for this slot before the
        // slot joins the free list.
        slot->version += 1;
        slot->next_free = free_head_;
        free_head_ = id.key.index;
        --len_;
    }
}

// An unknown or stale id reads as 0 here, as false in tab_stop and as count 0 in ref_count, rather
// than failing.
std::ptrdiff_t FocusMap::tab_index(FocusId id) const {
    std::shared_lock guard(lock_);
    const Slot* slot = find(id);
    return slot ? slot->tab_index : 0;
}

bool FocusMap::tab_stop(FocusId id) const {
    std::shared_lock guard(lock_);
    const Slot* slot = find(id);
    return slot && slot->tab_stop;
}

std::uint64_t FocusMap::ref_count(FocusId id) const {
    std::shared_lock guard(lock_);
    const Slot* slot = find(id);
    return slot ? slot->ref_count.load() : 0;
}

std::size_t FocusMap::len() const {
    std::shared_lock guard(lock_);
    return len_;
}

// ---- FocusHandle ----

FocusHandle::FocusHandle(const std::shared_ptr<FocusMap>& focus_map)
    : id_(focus_map->allocate()), focus_map_(focus_map) {}

// Makes a new owning handle for an existing id, or nullopt when the slot is gone or its count is
// already 0; the tab fields come from the slot.
std::optional<FocusHandle> FocusHandle::for_id(FocusId id, const std::shared_ptr<FocusMap>& focus_map) {
    std::shared_lock guard(focus_map->lock_);
    FocusMap::Slot* slot = focus_map->find(id);
    if (slot == nullptr || !FocusMap::try_acquire(*slot))
        return std::nullopt;
    return FocusHandle(id, focus_map, slot->tab_index, slot->tab_stop);
}

FocusHandle::FocusHandle(const FocusHandle& other) : id_(other.id_) {
    // Copying a moved-from handle gives an unattached handle with the same id and no reference.
    if (!other.focus_map_)
        return;
    std::shared_lock guard(other.focus_map_->lock_);
    FocusMap::Slot* slot = other.focus_map_->find(id_);
    // An attached source handle holds a reference of its own, so failure here goes to fatal
    // instead of returning nullopt as for_id does.
    if (slot == nullptr || !FocusMap::try_acquire(*slot))
        fatal("cloning a focus handle whose slot is gone");
    focus_map_ = other.focus_map_;
    tab_index_ = slot->tab_index;
    tab_stop_ = slot->tab_stop;
}

// Taking focus_map_ leaves other unattached, so its destructor releases nothing and the reference
// passes over unchanged.
FocusHandle::FocusHandle(FocusHandle&& other) noexcept
    : id_(other.id_), focus_map_(std::move(other.focus_map_)), tab_index_(other.tab_index_),
      tab_stop_(other.tab_stop_) {}

FocusHandle& FocusHandle::operator=(const FocusHandle& other) {
    if (this != &other) {
        // The copy takes its reference before this handle releases its old one, so assigning a
        // handle for the same slot never lets the count reach 0 in between.
        FocusHandle copy(other);
        *this = std::move(copy);
    }
    return *this;
}

FocusHandle& FocusHandle::operator=(FocusHandle&& other) noexcept {
    if (this != &other) {
        release();
        id_ = other.id_;
        focus_map_ = std::move(other.focus_map_);
        tab_index_ = other.tab_index_;
        tab_stop_ = other.tab_stop_;
    }
    return *this;
}

FocusHandle::~FocusHandle() { release(); }

void FocusHandle::release() noexcept {
    if (!focus_map_)
        return;
    {
        std::shared_lock guard(focus_map_->lock_);
        FocusMap::Slot* slot = focus_map_->find(id_);
        if (slot == nullptr)
            fatal("dropping a focus handle whose slot is gone");
        // The shared lock is enough because the count is atomic; a slot left at 0 waits for
        // dropped_ids to find it.
        slot->ref_count.fetch_sub(1);
    }
    // With focus_map_ reset, a second release, e.g. from the destructor after a move assignment,
    // does nothing.
    focus_map_.reset();
}

FocusHandle& FocusHandle::tab_index(std::ptrdiff_t index) {
    // The handle keeps its own copy, and the slot is updated too while it is live, under the
    // exclusive lock because these fields are not atomic.
    tab_index_ = index;
    if (focus_map_) {
        std::unique_lock guard(focus_map_->lock_);
        if (FocusMap::Slot* slot = focus_map_->find(id_))
            slot->tab_index = index;
    }
    return *this;
}

FocusHandle& FocusHandle::tab_stop(bool tab_stop) {
    tab_stop_ = tab_stop;
    if (focus_map_) {
        std::unique_lock guard(focus_map_->lock_);
        if (FocusMap::Slot* slot = focus_map_->find(id_))
            slot->tab_stop = tab_stop;
    }
    return *this;
}

std::optional<FocusHandle> WeakFocusHandle::upgrade() const {
    std::shared_ptr<FocusMap> focus_map = focus_map_.lock();
    // nullopt once the map itself is destroyed; otherwise for_id decides, so a slot already at
    // count 0 is not revived.
    if (!focus_map)
        return std::nullopt;
    return FocusHandle::for_id(id_, focus_map);
}

}  // namespace lumo
