#pragma once
// Subscriber sets: the App's and each window's lists of callbacks, grouped by a key (an
// EntityId, a TypeId, or std::monostate for a plain list). They are built to be used from
// inside their own callbacks: while the callbacks of a key run, they may register callbacks,
// drop subscriptions (their own too) and fire other keys, and no callback is called twice in
// one pass or after its removal. A new callback stays inactive, neither called nor yielded,
// until its activation runs.
//
// Main thread only: counts and borrows are plain, without locks or atomics.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "lumo/support/cell.hpp"
#include "lumo/support/unique_function.hpp"

namespace lumo {

// Dropping it unregisters its callback (once). detach() gives that up: the callback then stays
// until it removes itself or its set is destroyed.
class [[nodiscard]] Subscription {
public:
    Subscription() noexcept = default;
    explicit Subscription(UniqueFunction<void()> unsubscribe) noexcept;
    Subscription(Subscription&& other) noexcept;
    // Unregisters the callback held so far, then takes the other's.
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription();

    void detach() noexcept;

private:
    UniqueFunction<void()> unsubscribe_;
};

namespace detail {

// A counted pointer for one thread: the count is a plain integer.
template <class T>
class LocalRc {
public:
    template <class... Args>
    static LocalRc make(Args&&... args) {
        return LocalRc(new Block(std::forward<Args>(args)...));
    }
    LocalRc(const LocalRc& other) noexcept : block_(other.block_) { ++block_->refs; }
    LocalRc(LocalRc&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    LocalRc& operator=(LocalRc other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    ~LocalRc() {
        if (block_ != nullptr && --block_->refs == 0)
            destroy(block_);
    }

    T& operator*() const noexcept { return block_->value; }
    T* operator->() const noexcept { return &block_->value; }
    std::size_t use_count() const noexcept { return block_->refs; }

private:
    struct Block {
        template <class... Args>
        explicit Block(Args&&... args) : value(std::forward<Args>(args)...) {}
        std::size_t refs = 1;
        T value;
    };
    explicit LocalRc(Block* block) noexcept : block_(block) {}
    // Out of line: with the delete inlined, GCC 12 cannot tell that another copy still holds a
    // count and warns of a use after free where two copies die together.
    [[gnu::noinline]] static void destroy(Block* block) noexcept { delete block; }

    Block* block_;
};

}  // namespace detail

template <class K, class C>
class SubscriberSet {
public:
    using Activation = UniqueFunction<void()>;

    SubscriberSet() : state_(detail::LocalRc<BorrowCell<SubscriberSetState>>::make()) {}
    // Copies share the same callbacks: the App copies its handle before it fires a set, so the
    // callbacks keep full access to the App.
    SubscriberSet(const SubscriberSet&) = default;
    SubscriberSet& operator=(const SubscriberSet&) = default;

    // Registers an inactive callback under a fresh id (ids increase across all keys, so the
    // callbacks of a key run in registration order). Returns its subscription and the
    // activation that makes it callable.
    std::pair<Subscription, Activation> insert(K key, C callback) {
        Flag active = Flag::make(false);
        Flag dropped = Flag::make(false);
        std::uint64_t id;
        {
            auto state = state_->borrow_mut();
            id = state->next_subscriber_id++;
            // A new key, or a key whose map a running retain has taken out, gets a fresh map;
            // that retain merges it back when it finishes.
            std::optional<Subscribers>& entry = state->subscribers[key];
            if (!entry)
                entry.emplace();
            entry->emplace(id, Subscriber{active, dropped, std::move(callback)});
        }
        Subscription subscription(
            [state = state_, key = std::move(key), id, dropped]() { unsubscribe(state, key, id, dropped); });
        return {std::move(subscription), [active]() { *active = true; }};
    }

    // Calls f(callback) for every active subscriber of the key that was not dropped, in id
    // order; f returning false, or the subscription being dropped during the call, removes it.
    // Subscribers registered meanwhile wait for the next pass; a retain of the same key from
    // inside one of its callbacks does nothing.
    template <class F>
    void retain(const K& key, F&& f) {
        Subscribers subscribers;
        {
            auto state = state_->borrow_mut();
            auto entry = state->subscribers.find(key);
            if (entry == state->subscribers.end() || !entry->second)
                return;
            subscribers = std::move(*entry->second);
            entry->second.reset();
        }
        for (auto it = subscribers.begin(); it != subscribers.end();) {
            Subscriber& subscriber = it->second;
            bool keep;
            if (*subscriber.dropped)
                keep = false;
            else if (!*subscriber.active)
                keep = true;
            else
                keep = static_cast<bool>(std::invoke(f, subscriber.callback)) && !*subscriber.dropped;
            // Removed subscribers are destroyed on the spot, while nothing is borrowed.
            it = keep ? std::next(it) : subscribers.erase(it);
        }
        std::optional<Subscribers> added;
        {
            auto state = state_->borrow_mut();
            auto entry = state->subscribers.find(key);
            if (entry != state->subscribers.end()) {
                added = std::move(entry->second);
                state->subscribers.erase(entry);
            }
            if (added)
                subscribers.merge(*added);
            if (!subscribers.empty())
                state->subscribers.emplace(key, std::move(subscribers));
        }
    }

    // Removes the key and hands back the callbacks of its active subscribers in id order;
    // inactive ones are destroyed uncalled. Dropped flags are not consulted.
    std::vector<C> remove(const K& key) {
        std::optional<Subscribers> entry;
        {
            auto state = state_->borrow_mut();
            auto found = state->subscribers.find(key);
            if (found == state->subscribers.end())
                return {};
            entry = std::move(found->second);
            state->subscribers.erase(found);
        }
        std::vector<C> callbacks;
        if (entry)
            for (auto& [id, subscriber] : *entry)
                if (*subscriber.active)
                    callbacks.push_back(std::move(subscriber.callback));
        return callbacks;
    }

    // Whether the key has subscribers (a key whose last subscriber went is removed).
    bool contains_key(const K& key) const {
        auto state = state_->borrow();
        return state->subscribers.contains(key);
    }

private:
    using Flag = detail::LocalRc<bool>;
    struct Subscriber {
        Flag active;
        Flag dropped;
        C callback;
    };
    using Subscribers = std::map<std::uint64_t, Subscriber>;
    struct SubscriberSetState {
        // None while a retain of the key has taken the map out.
        std::map<K, std::optional<Subscribers>> subscribers;
        std::uint64_t next_subscriber_id = 0;
    };
    using StateRc = detail::LocalRc<BorrowCell<SubscriberSetState>>;

    static void unsubscribe(const StateRc& state_rc, const K& key, std::uint64_t id, const Flag& dropped) {
        *dropped = true;
        typename Subscribers::node_type removed;  // destroyed after the borrow is released
        auto state = state_rc->borrow_mut();
        auto entry = state->subscribers.find(key);
        if (entry == state->subscribers.end() || !entry->second)
            return;  // removed key, or a running retain holds the subscriber: the flag tells it
        removed = entry->second->extract(id);
        if (entry->second->empty())
            state->subscribers.erase(entry);
    }

    StateRc state_;
};

}  // namespace lumo
