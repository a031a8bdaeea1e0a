#include "lumo/runtime/entity_map.hpp"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

namespace lumo {
namespace detail {

// A reader-writer lock with a third, upgradable mode: one upgradable holder at a time beside
// any number of readers, which can turn exclusive once the readers have left. Exclusive and
// upgradable holders both take `upgrader_` first, so nothing else can write between the
// upgradable holder letting go of its read lock and taking the write lock.
class UpgradableMutex {
public:
    void lock() {
        upgrader_.lock();
        rw_.lock();
    }
    void unlock() {
        rw_.unlock();
        upgrader_.unlock();
    }
    void lock_shared() { rw_.lock_shared(); }
    void unlock_shared() { rw_.unlock_shared(); }
    void lock_upgrade() {
        upgrader_.lock();
        rw_.lock_shared();
    }
    void unlock_upgrade() {
        rw_.unlock_shared();
        upgrader_.unlock();
    }
    void unlock_upgrade_and_lock() {
        rw_.unlock_shared();
        rw_.lock();
    }

private:
    std::mutex upgrader_;
    std::shared_mutex rw_;
};

// One slot of the count table: the reference count while live, the next free index while free.
struct CountSlot {
    std::uint32_t version = 1;
    std::atomic<std::uint64_t> word{1};

    CountSlot() = default;
    // Slots move only when the table grows, under the exclusive lock.
    CountSlot(CountSlot&& other) noexcept : version(other.version), word(other.word.load(std::memory_order_relaxed)) {}
};

struct EntityRefCounts {
    std::vector<CountSlot> counts;
    std::uint32_t free_head = 0;  // == counts.size() when no slot is free
    std::vector<EntityId> dropped_entity_ids;
    std::uint32_t max_slots = MAX_ENTITY_SLOTS;

    // The live slot of the id, or null when the id is stale or out of range.
    CountSlot* find(EntityId id) {
        if (id.index >= counts.size())
            return nullptr;
        CountSlot& slot = counts[id.index];
        return slot.version == id.version ? &slot : nullptr;
    }
};

struct EntityRefCountsBlock {
    UpgradableMutex lock;
    EntityRefCounts table;
};

void lease_not_ended() { fatal("Leases must be ended with EntityMap::end_lease"); }

}  // namespace detail

namespace {

constexpr std::string_view OVER_RELEASE = "Detected over-release of a entity.";

}  // namespace

void double_lease_panic(std::string_view operation, const TypeId& type, std::source_location where) {
    fatal(fmt::format("cannot {} {} while it is already being updated", operation, type.name()), where);
}

// --- handles ---------------------------------------------------------------------------

AnyEntity::AnyEntity(const AnyEntity& other)
    : entity_id_(other.entity_id_), entity_type_(other.entity_type_), entity_map_(other.entity_map_) {
    // The temporary strong pointer keeps the table alive while its lock is held, even if the
    // App goes at the same moment.
    std::shared_ptr<detail::EntityRefCountsBlock> block = entity_map_.lock();
    if (!block)
        return;
    std::shared_lock guard(block->lock);
    detail::CountSlot* slot = block->table.find(entity_id_);
    if (slot == nullptr)
        fatal("detected over-release of a entity");
    std::uint64_t previous = slot->word.fetch_add(1, std::memory_order_seq_cst);
    if (previous == 0)
        fatal(OVER_RELEASE);
}

AnyEntity& AnyEntity::operator=(const AnyEntity& other) {
    if (this != &other) {
        AnyEntity copy(other);
        *this = std::move(copy);
    }
    return *this;
}

AnyEntity& AnyEntity::operator=(AnyEntity&& other) noexcept {
    if (this != &other) {
        release();
        entity_id_ = other.entity_id_;
        entity_type_ = other.entity_type_;
        entity_map_ = std::move(other.entity_map_);
    }
    return *this;
}

AnyEntity::~AnyEntity() { release(); }

void AnyEntity::release() noexcept {
    std::shared_ptr<detail::EntityRefCountsBlock> block = entity_map_.lock();
    entity_map_.reset();
    if (!block)
        return;
    detail::UpgradableMutex& lock = block->lock;
    lock.lock_upgrade();
    detail::CountSlot* slot = block->table.find(entity_id_);
    if (slot == nullptr)
        fatal("detected over-release of a handle.");
    std::uint64_t previous = slot->word.fetch_sub(1, std::memory_order_seq_cst);
    if (previous == 1) {
        // The last strong handle: the count can no longer rise (clone asserts, upgrade refuses),
        // so queueing after the readers have left is safe.
        lock.unlock_upgrade_and_lock();
        block->table.dropped_entity_ids.push_back(entity_id_);
        lock.unlock();
        return;
    }
    if (previous == 0)
        fatal(OVER_RELEASE);
    lock.unlock_upgrade();
}

AnyWeakEntity AnyEntity::downgrade() const { return AnyWeakEntity(entity_id_, entity_type_, entity_map_); }

std::string AnyEntity::debug_text() const { return fmt::format("AnyEntity {{ entity_id: {} }}", entity_id_.as_u64()); }

std::optional<AnyEntity> AnyWeakEntity::upgrade() const {
    std::shared_ptr<detail::EntityRefCountsBlock> block = entity_map_.lock();
    if (!block)
        return std::nullopt;
    {
        std::shared_lock guard(block->lock);
        detail::CountSlot* slot = block->table.find(entity_id_);
        if (slot == nullptr)
            return std::nullopt;
        std::uint64_t count = slot->word.load(std::memory_order_seq_cst);
        // Never from 0: a released entity stays released even before it is collected.
        while (count != 0 && !slot->word.compare_exchange_weak(count, count + 1, std::memory_order_seq_cst))
            ;
        if (count == 0)
            return std::nullopt;
    }
    return AnyEntity(entity_id_, entity_type_, entity_map_);
}

// --- the map ---------------------------------------------------------------------------

EntityMap::EntityMap(std::uint32_t max_slots) : ref_counts_(std::make_shared<detail::EntityRefCountsBlock>()) {
    ref_counts_->table.max_slots = max_slots;
}

EntityMap::~EntityMap() {
    entities_.clear();
    ref_counts_.reset();
}

AnyEntity EntityMap::reserve_any(TypeId type) {
    EntityId id;
    {
        std::lock_guard guard(ref_counts_->lock);
        detail::EntityRefCounts& table = ref_counts_->table;
        if (table.free_head < table.counts.size()) {
            std::uint32_t index = table.free_head;
            detail::CountSlot& slot = table.counts[index];
            table.free_head = static_cast<std::uint32_t>(slot.word.load(std::memory_order_relaxed));
            slot.word.store(1, std::memory_order_seq_cst);
            slot.version |= 1;
            id = {index, slot.version};
        } else {
            if (table.counts.size() >= table.max_slots)
                fatal("slot map is full");
            std::uint32_t index = static_cast<std::uint32_t>(table.counts.size());
            table.counts.emplace_back();
            table.free_head = static_cast<std::uint32_t>(table.counts.size());
            id = {index, 1};
        }
    }
    return AnyEntity(id, type, ref_counts_);
}

BoxedValue EntityMap::take_value(EntityId id) {
    if (id.index >= entities_.size())
        return {};
    ValueSlot& slot = entities_[id.index];
    if (slot.version != id.version)
        return {};
    return std::move(slot.value);
}

void EntityMap::store(EntityId id, BoxedValue value, bool accessed) {
    if (accessed)
        accessed_entities_.insert(id);
    if (id.index >= entities_.size())
        entities_.resize(static_cast<std::size_t>(id.index) + 1);
    ValueSlot& slot = entities_[id.index];
    BoxedValue previous = std::exchange(slot.value, std::move(value));
    slot.version = id.version;
    // `previous` (normally empty) is destroyed here, after the slot is consistent again.
}

void EntityMap::type_mismatch(EntityId id, TypeId expected, TypeId found) {
    fatal(fmt::format("entity {} holds a {}, not a {}", id.as_u64(), found.name(), expected.name()));
}

std::vector<std::pair<EntityId, BoxedValue>> EntityMap::take_dropped() {
    std::vector<std::pair<EntityId, BoxedValue>> released;
    std::lock_guard guard(ref_counts_->lock);
    detail::EntityRefCounts& table = ref_counts_->table;
    std::vector<EntityId> dropped = std::move(table.dropped_entity_ids);
    table.dropped_entity_ids.clear();
    for (EntityId id : dropped) {
        detail::CountSlot* slot = table.find(id);
        if (slot == nullptr)
            fatal("dropped entity has no count slot");
        slot->word.store(table.free_head, std::memory_order_seq_cst);
        table.free_head = id.index;
        slot->version += 1;
        accessed_entities_.erase(id);
        if (BoxedValue value = take_value(id))
            released.emplace_back(id, std::move(value));
    }
    return released;
}

}  // namespace lumo

auto fmt::formatter<lumo::AnyEntity>::format(const lumo::AnyEntity& entity, fmt::format_context& ctx) const
    -> fmt::format_context::iterator {
    return fmt::formatter<std::string_view>::format(entity.debug_text(), ctx);
}
