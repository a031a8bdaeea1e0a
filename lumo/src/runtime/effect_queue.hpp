#pragma once
// The App's effect queue and its update depth. What an update wants to tell others waits here
// until the end of the outermost update flushes it, one effect at a time.
//
// Invariants kept here: a Notify of an entity, or a NotifyGlobalObservers of a type, is in the
// queue at most once (the two sets hold exactly those queued); the flush starts only at the
// end of the outermost update and never inside another flush.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <unordered_set>

#include "lumo/runtime/app.hpp"
#include "lumo/support/block_pool.hpp"

namespace lumo {

class EffectQueue {
public:
    // Appends an effect; a Notify or NotifyGlobalObservers already queued is not queued again.
    void push(Effect effect);
    // Appends a RefreshWindows: every one is queued.
    void push_refresh();
    // The oldest effect, out of the queue (its entity or type may be queued again from then).
    std::optional<Effect> pop();
    std::size_t size() const noexcept { return effects_.size(); }

    // Updates nest: each start is matched by one finish.
    void start_update() noexcept { ++pending_updates_; }
    // Called at the end of an update, before finish_update: true when this is the outermost
    // update and no flush runs, in which case the flush has begun (end it with end_flush).
    bool begin_flush_at_outermost() noexcept;
    void end_flush() noexcept { flushing_ = false; }
    void finish_update() noexcept { --pending_updates_; }
    std::uint64_t pending_updates() const noexcept { return pending_updates_; }
    bool is_flushing() const noexcept { return flushing_; }

private:
    // Effects come and go every frame (a view notifies, the flush takes it): the queue's chunks
    // and the sets' entries come from the block pool.
    template <class T>
    using PooledSet = std::unordered_set<T, std::hash<T>, std::equal_to<T>, block_pool::Allocator<T>>;
    std::deque<Effect, block_pool::Allocator<Effect>> effects_;
    PooledSet<EntityId> pending_notifications_;
    PooledSet<TypeId> pending_global_notifications_;
    std::uint64_t pending_updates_ = 0;
    bool flushing_ = false;
};

}  // namespace lumo
