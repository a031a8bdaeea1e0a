#pragma once
// DependentOn<S, T>: T, named through S, so that a template body using T is checked only when
// instantiated, by code that has T's definition. A header can then define templates over a
// type it only declares (the App, the window's frame types) without including its definition.

namespace lumo::detail {

template <class S, class T>
struct DependentOn {
    using type = T;
};

}  // namespace lumo::detail
