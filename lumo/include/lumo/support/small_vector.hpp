#pragma once
// Small vectors: the first N elements live inline, more spill to the heap.

#include <cstddef>

#include <boost/container/small_vector.hpp>

namespace lumo {

template <class T, std::size_t N>
using SmallVec = boost::container::small_vector<T, N>;

}  // namespace lumo
