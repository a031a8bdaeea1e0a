/*
 * Pushes effects into a FIFO deque, collapsing duplicate Notify and NotifyGlobalObservers through
 * two pending sets that pop keeps in step. The flush may begin only when the ending update is the
 * outermost one and no flush is already running.
 */
#include "runtime/effect_queue.hpp"

#include <utility>
#include <variant>

namespace lumo {

void EffectQueue::push(Effect effect) {
    if (auto* notify = std::get_if<Effect::Notify>(&effect.kind)) {
        // A false second from insert means the effect is already queued; two notifies of the same
        // entity before a flush yield one effect.
        if (!pending_notifications_.insert(notify->emitter).second)
            return;
    } else if (auto* global = std::get_if<Effect::NotifyGlobalObservers>(&effect.kind)) {
        if (!pending_global_notifications_.insert(global->global_type).second)
            return;
    }
    effects_.push_back(std::move(effect));
}

// Refreshes bypass both sets.
void EffectQueue::push_refresh() { effects_.push_back(Effect{Effect::RefreshWindows{}}); }

std::optional<Effect> EffectQueue::pop() {
    if (effects_.empty())
        return std::nullopt;
    Effect effect = std::move(effects_.front());
    effects_.pop_front();
    // Taken out of the queue, the notification may be queued again, also by its own observers.
    if (auto* notify = std::get_if<Effect::Notify>(&effect.kind))
        pending_notifications_.erase(notify->emitter);
    else if (auto* global = std::get_if<Effect::NotifyGlobalObservers>(&effect.kind))
        pending_global_notifications_.erase(global->global_type);
    return effect;
}

bool EffectQueue::begin_flush_at_outermost() noexcept {
    // pending_updates_ == 1 means the update now ending is the only one open.
    if (flushing_ || pending_updates_ != 1)
        return false;
    flushing_ = true;
    return true;
}

}  // namespace lumo
