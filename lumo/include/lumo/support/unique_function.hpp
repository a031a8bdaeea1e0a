#pragma once
// UniqueFunction: the framework's move-only, type-erased callable, like std::move_only_function,
// which not every standard library the product is built with has (LLVM's libc++ 16, Apple's).
// It also stores callables inside types that their own arguments are still being declared with
// (a deferred callback of the App's effect queue takes the App, which is incomplete there;
// libstdc++'s wrapper asks for the size of every argument type).

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "lumo/support/block_pool.hpp"

namespace lumo {

template <class Signature>
class UniqueFunction;

template <class R, class... Args>
class UniqueFunction<R(Args...)> {
public:
    UniqueFunction() noexcept = default;
    UniqueFunction(std::nullptr_t) noexcept {}
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, UniqueFunction> && std::is_invocable_r_v<R, F&, Args...>)
        UniqueFunction(F&& function)
        : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(function))) {}

    UniqueFunction(UniqueFunction&&) noexcept = default;
    UniqueFunction& operator=(UniqueFunction&&) noexcept = default;

    R operator()(Args... args) { return impl_->call(std::forward<Args>(args)...); }
    explicit operator bool() const noexcept { return impl_ != nullptr; }

private:
    // Listeners are boxed and dropped every frame: their boxes are kept for reuse.
    struct Base {
        LUMO_POOLED_ALLOCATION
        virtual ~Base() = default;
        virtual R call(Args... args) = 0;
    };
    template <class F>
    struct Impl final : Base {
        template <class G>
        explicit Impl(G&& g) : function(std::forward<G>(g)) {}
        R call(Args... args) override { return std::invoke(function, std::forward<Args>(args)...); }
        F function;
    };

    std::unique_ptr<Base> impl_;
};

}  // namespace lumo
