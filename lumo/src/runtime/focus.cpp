#include "lumo/runtime/focus.hpp"

#include <limits>
#include <mutex>

#include "lumo/support/fatal.hpp"

namespace lumo {

FocusMap::Slot::Slot(Slot&& other) noexcept
    : version(other.version), next_free(other.next_free), ref_count(other.ref_count.load()), tab_index(other.tab_index),
      tab_stop(other.tab_stop) {}

FocusMap::FocusMap() { slots_.emplace_back(); }

FocusId FocusMap::allocate() {
    std::unique_lock guard(lock_);
    std::uint32_t index;
    if (free_head_ != 0) {
        index = free_head_;
        free_head_ = slots_[index].next_free;
    } else {
        if (slots_.size() >= std::numeric_limits<std::uint32_t>::max())
            fatal("slot map is full");
        index = static_cast<std::uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    Slot& slot = slots_[index];
    slot.version |= 1;
    slot.ref_count.store(1);
    slot.tab_index.reset();
    slot.tab_stop = false;
    ++len_;
    return FocusId{SlotKey{index, slot.version}};
}

FocusMap::Slot* FocusMap::find(FocusId id) noexcept {
    if (id.key.index == 0 || id.key.index >= slots_.size())
        return nullptr;
    Slot& slot = slots_[id.key.index];
    if (slot.version != id.key.version || !(slot.version & 1))
        return nullptr;
    return &slot;
}

const FocusMap::Slot* FocusMap::find(FocusId id) const noexcept { return const_cast<FocusMap*>(this)->find(id); }

std::vector<FocusId> FocusMap::release_dropped() {
    std::vector<FocusId> released;
    std::unique_lock guard(lock_);
    for (std::uint32_t index = 1; index < slots_.size(); ++index) {
        Slot& slot = slots_[index];
        if (!(slot.version & 1) || slot.ref_count.load() != 0)
            continue;
        released.push_back(FocusId{SlotKey{index, slot.version}});
        slot.version += 1;
        slot.next_free = free_head_;
        free_head_ = index;
        --len_;
    }
    return released;
}

std::optional<std::ptrdiff_t> FocusMap::tab_index(FocusId id) const {
    std::shared_lock guard(lock_);
    const Slot* slot = find(id);
    return slot ? slot->tab_index : std::nullopt;
}

bool FocusMap::tab_stop(FocusId id) const {
    std::shared_lock guard(lock_);
    const Slot* slot = find(id);
    return slot && slot->tab_stop;
}

void FocusMap::set_tab_index(FocusId id, std::optional<std::ptrdiff_t> index) {
    std::unique_lock guard(lock_);
    if (Slot* slot = find(id))
        slot->tab_index = index;
}

void FocusMap::set_tab_stop(FocusId id, bool tab_stop) {
    std::unique_lock guard(lock_);
    if (Slot* slot = find(id))
        slot->tab_stop = tab_stop;
}

std::size_t FocusMap::len() const {
    std::shared_lock guard(lock_);
    return len_;
}

FocusHandle::FocusHandle(const std::shared_ptr<FocusMap>& focus_map)
    : id_(focus_map->allocate()), focus_map_(focus_map) {}

std::optional<FocusHandle> FocusHandle::for_id(FocusId id, const std::shared_ptr<FocusMap>& focus_map) {
    std::shared_lock guard(focus_map->lock_);
    FocusMap::Slot* slot = focus_map->find(id);
    if (slot == nullptr)
        return std::nullopt;
    std::uint64_t count = slot->ref_count.load();
    while (count != 0) {
        if (slot->ref_count.compare_exchange_weak(count, count + 1))
            return FocusHandle(id, focus_map);
    }
    return std::nullopt;
}

FocusHandle::FocusHandle(const FocusHandle& other) : id_(other.id_), focus_map_(other.focus_map_) {
    if (auto map = focus_map_.lock()) {
        std::shared_lock guard(map->lock_);
        if (FocusMap::Slot* slot = map->find(id_))
            slot->ref_count.fetch_add(1);
    }
}

FocusHandle::FocusHandle(FocusHandle&& other) noexcept : id_(other.id_), focus_map_(std::move(other.focus_map_)) {
    other.focus_map_.reset();
}

FocusHandle& FocusHandle::operator=(const FocusHandle& other) {
    if (this != &other) {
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
        other.focus_map_.reset();
    }
    return *this;
}

FocusHandle::~FocusHandle() { release(); }

void FocusHandle::release() noexcept {
    if (auto map = focus_map_.lock()) {
        std::shared_lock guard(map->lock_);
        if (FocusMap::Slot* slot = map->find(id_))
            slot->ref_count.fetch_sub(1);
    }
    focus_map_.reset();
}

}  // namespace lumo
