#pragma once
// A first-in first-out queue over one ring of slots that only grows (doubling, from 16): once
// it has held its most, pushing and popping allocate nothing.
#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace base {

template <class T>
class Ring {
public:
    Ring() = default;
    Ring(std::initializer_list<T> values) {
        for (const T& value : values)
            push_back(value);
    }
    Ring(const Ring&) = default;
    Ring& operator=(const Ring&) = default;
    Ring(Ring&& other) noexcept
        : slots_(std::move(other.slots_)), head_(std::exchange(other.head_, 0)),
          count_(std::exchange(other.count_, 0)) {}
    Ring& operator=(Ring&& other) noexcept {
        if (this != &other) {
            clear();
            slots_ = std::move(other.slots_);
            head_ = std::exchange(other.head_, 0);
            count_ = std::exchange(other.count_, 0);
        }
        return *this;
    }
    // The values go oldest first.
    ~Ring() { clear(); }

    bool empty() const noexcept { return count_ == 0; }
    std::size_t size() const noexcept { return count_; }
    // The oldest and the newest value; the ring is not empty.
    const T& front() const noexcept { return slots_[head_]; }
    const T& back() const noexcept { return slots_[(head_ + count_ - 1) % slots_.size()]; }

    void push_back(T value) {
        if (count_ == slots_.size()) {
            std::vector<T> longer(std::max<std::size_t>(16, slots_.size() * 2));
            for (std::size_t i = 0; i < count_; ++i)
                longer[i] = std::move(slots_[(head_ + i) % slots_.size()]);
            slots_ = std::move(longer);
            head_ = 0;
        }
        slots_[(head_ + count_) % slots_.size()] = std::move(value);
        ++count_;
    }
    template <class... Args>
    void emplace_back(Args&&... args) {
        push_back(T(std::forward<Args>(args)...));
    }
    // The oldest value, taken out; the ring is not empty.
    T pop_front() noexcept {
        T value = std::move(slots_[head_]);
        head_ = (head_ + 1) % slots_.size();
        --count_;
        return value;
    }
    // Drops every value, oldest first.
    void clear() noexcept {
        while (count_ > 0)
            (void)pop_front();
    }

private:
    std::vector<T> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace base
