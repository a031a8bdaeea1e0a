#pragma once
// BorrowCell: a value lent to one writer or to several readers at a time, on one thread.
// A conflicting borrow is a broken invariant and stops the program; the try_ forms give the
// cell's borrow error instead, for callers that give up rather than stop.

#include <cstdint>
#include <memory>
#include <utility>

#include "lumo/support/error.hpp"
#include "lumo/support/fatal.hpp"

namespace lumo {

// Kinds of the borrow errors (the error texts are "already mutably borrowed" for a read and
// "already borrowed" for a write).
inline constexpr ErrorKind BORROW_ERROR{"BorrowError"};
inline constexpr ErrorKind BORROW_MUT_ERROR{"BorrowMutError"};

template <class T>
class BorrowCell {
public:
    class Ref;
    class RefMut;

    BorrowCell() = default;
    explicit BorrowCell(T value) : value_(std::move(value)) {}
    template <class... Args>
    explicit BorrowCell(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
    BorrowCell(const BorrowCell&) = delete;
    BorrowCell& operator=(const BorrowCell&) = delete;
    ~BorrowCell() { ensure(state_ == 0, "BorrowCell destroyed while borrowed"); }

    Ref borrow(std::source_location where = std::source_location::current()) {
        if (state_ < 0)
            fatal("already mutably borrowed: BorrowError", where);
        return Ref(this);
    }
    RefMut borrow_mut(std::source_location where = std::source_location::current()) {
        if (state_ != 0)
            fatal("already borrowed: BorrowMutError", where);
        return RefMut(this);
    }
    Result<Ref> try_borrow() {
        if (state_ < 0)
            return fail("already mutably borrowed", BORROW_ERROR);
        return Ref(this);
    }
    Result<RefMut> try_borrow_mut() {
        if (state_ != 0)
            return fail("already borrowed", BORROW_MUT_ERROR);
        return RefMut(this);
    }
    bool is_borrowed() const noexcept { return state_ != 0; }
    bool is_borrowed_mut() const noexcept { return state_ < 0; }

    class Ref {
    public:
        Ref(Ref&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
        Ref(const Ref&) = delete;
        Ref& operator=(const Ref&) = delete;
        Ref& operator=(Ref&&) = delete;
        ~Ref() {
            if (cell_ != nullptr)
                --cell_->state_;
        }
        const T& operator*() const noexcept { return cell_->value_; }
        const T* operator->() const noexcept { return &cell_->value_; }

    private:
        friend class BorrowCell;
        explicit Ref(BorrowCell* cell) noexcept : cell_(cell) { ++cell_->state_; }
        BorrowCell* cell_;
    };

    class RefMut {
    public:
        RefMut(RefMut&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
        RefMut(const RefMut&) = delete;
        RefMut& operator=(const RefMut&) = delete;
        RefMut& operator=(RefMut&&) = delete;
        ~RefMut() {
            if (cell_ != nullptr)
                cell_->state_ = 0;
        }
        T& operator*() const noexcept { return cell_->value_; }
        T* operator->() const noexcept { return &cell_->value_; }

    private:
        friend class BorrowCell;
        explicit RefMut(BorrowCell* cell) noexcept : cell_(cell) { cell_->state_ = -1; }
        BorrowCell* cell_;
    };

private:
    T value_{};
    std::int64_t state_ = 0;  // > 0: readers; -1: one writer
};

// A cell shared by counted reference on one thread: element state and the listeners of a
// frame hold clones and see the same value.
template <class T>
using SharedCell = std::shared_ptr<BorrowCell<T>>;

template <class T, class... Args>
SharedCell<T> make_shared_cell(Args&&... args) {
    return std::make_shared<BorrowCell<T>>(std::in_place, std::forward<Args>(args)...);
}

// The cell, made from the arguments the first time it is needed.
template <class T, class... Args>
const SharedCell<T>& ensure_cell(SharedCell<T>& cell, Args&&... args) {
    if (!cell)
        cell = make_shared_cell<T>(std::forward<Args>(args)...);
    return cell;
}

}  // namespace lumo
