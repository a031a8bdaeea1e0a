#pragma once
// Small vectors: the first N elements live inline, more spill to blocks of the pool, so a
// list that outgrows its inline room in every frame still allocates nothing once warm.

#include <cstddef>

#include <boost/container/small_vector.hpp>

#include "lumo/support/block_pool.hpp"

namespace lumo {

template <class T, std::size_t N>
using SmallVec = boost::container::small_vector<T, N, block_pool::Allocator<T>>;

}  // namespace lumo
