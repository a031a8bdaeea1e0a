#pragma once
// Styled<T>: the fluent style builders a view is written with, mixed into every element that
// carries an Interactivity (Div, Stateful<Div>, Img). Each builder refines the element's base
// style and returns the element, on an lvalue or an rvalue alike.

#include <utility>

#include "lumo/foundation/style.hpp"

namespace lumo {

template <class T>
class Styled {
public:
    // The base style the builders refine.
    StyleRefinement& style() { return *self().interactivity_mut().base_style; }

private:
    T& self() { return static_cast<T&>(*this); }
};

}  // namespace lumo
