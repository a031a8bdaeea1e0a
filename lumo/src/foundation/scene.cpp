/*
 * Records painted primitives and layer markers for one frame and groups them into draw batches.
 * Each insert appends to operations_ and to its kind's list. Its draw order comes from the bounds
 * tree, or from the enclosing layer when one is open. finish stable-sorts every kind list by
 * order, and BatchIterator merges the sorted lists into runs of one kind, so finish must come
 * before batching. replay rebuilds a range of another scene's operations through the same insert
 * path, and clear resets everything but the sort scratch buffers.
 */
#include "lumo/foundation/scene.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>

#include <fmt/core.h>

#include "lumo/support/fatal.hpp"

namespace lumo {

namespace {

// Up to this many items a plain insertion sort is the fastest stable sort.
constexpr std::size_t INSERTION_SORT_LIMIT = 20;

// Moves each out-of-place element left past every larger one. The strict less keeps equal elements
// in their original order, and the early continue skips elements already in place.
template <class T, class Less>
void insertion_sort(T* first, T* last, Less less) {
    for (T* i = first + 1; i < last; ++i) {
        if (!less(*i, *(i - 1)))
            continue;
        T value = std::move(*i);
        T* j = i;
        do {
            *j = std::move(*(j - 1));
            --j;
        } while (j > first && less(value, *(j - 1)));
        *j = std::move(value);
    }
}

// A stable sort that allocates nothing once `scratch` has grown to the list's size
// (std::stable_sort takes a fresh buffer on every call): insertion-sorted runs, then
// bottom-up merges between the list and the scratch buffer.
template <class T, class Less>
void stable_sort(std::vector<T>& items, std::vector<T>& scratch, Less less) {
    std::size_t n = items.size();
    // The already-sorted check lets a scene whose inserts arrived in order skip all moves.
    if (n < 2 || std::is_sorted(items.begin(), items.end(), less))
        return;
    if (n <= INSERTION_SORT_LIMIT) {
        insertion_sort(items.data(), items.data() + n, less);
        return;
    }
    // Each run of up to 20 items is sorted in place, giving the merge passes their starting width.
    for (std::size_t start = 0; start < n; start += INSERTION_SORT_LIMIT)
        insertion_sort(items.data() + start, items.data() + std::min(start + INSERTION_SORT_LIMIT, n), less);
    if (scratch.size() < n)
        scratch.resize(n);
    T* from = items.data();
    T* to = scratch.data();
    // Each pass merges pairs of runs from one buffer into the other and then swaps the two. For
    // example, n = 50 has runs [0,20), [20,40) and [40,50). The width-20 pass writes [0,40) and
    // moves [40,50) across unmerged, and the width-40 pass writes [0,50) back into items.
    for (std::size_t width = INSERTION_SORT_LIMIT; width < n; width *= 2) {
        for (std::size_t low = 0; low < n; low += 2 * width) {
            std::size_t middle = std::min(low + width, n);
            std::size_t high = std::min(low + 2 * width, n);
            // std::merge takes from the first range on ties, which keeps the sort stable.
            std::merge(std::make_move_iterator(from + low), std::make_move_iterator(from + middle),
                       std::make_move_iterator(from + middle), std::make_move_iterator(from + high), to + low, less);
        }
        std::swap(from, to);
    }
    // An odd number of passes leaves the result in scratch, so it is moved back.
    if (from != items.data())
        std::move(from, from + n, items.data());
}

template <class P>
constexpr bool is_sprite =
    std::is_same_v<P, MonochromeSprite> || std::is_same_v<P, SubpixelSprite> || std::is_same_v<P, PolychromeSprite>;

template <class P>
bool by_draw_order(const P& a, const P& b) {
    if constexpr (is_sprite<P>) {
        if (a.order != b.order)
            return a.order < b.order;
        // Equal-order sprites are grouped by tile id.
        return a.tile.tile_id < b.tile.tile_id;
    } else {
        return a.order < b.order;
    }
}

}  // namespace

template <class P>
void Scene::insert(P primitive) {
    Bounds<ScaledPixels> clipped = primitive.bounds.intersect(primitive.content_mask.bounds);
    // A primitive wholly clipped by its content mask is dropped: it gets no order, no list entry
    // and no recorded operation.
    if (clipped.is_empty())
        return;
    // Inside a layer every primitive shares the layer's order; outside one, it gets one more than
    // the highest order of any earlier overlapping item.
    DrawOrder order = layer_stack_.empty() ? bounds_tree_.insert(clipped) : layer_stack_.back();
    primitive.order = order;
    auto& kind_list = list<P>();
    if constexpr (std::is_same_v<P, Path>)
        primitive.id = kind_list.size();
    // The recorded copy already carries its order, but replay assigns a fresh one.
    operations_.emplace_back(std::in_place_type<Primitive>, primitive);
    kind_list.push_back(std::move(primitive));
}

void Scene::insert_primitive(const Shadow& shadow) { insert(shadow); }
void Scene::insert_primitive(const Quad& quad) { insert(quad); }
void Scene::insert_primitive(const Underline& underline) { insert(underline); }
void Scene::insert_primitive(const MonochromeSprite& sprite) { insert(sprite); }
void Scene::insert_primitive(const SubpixelSprite& sprite) { insert(sprite); }
void Scene::insert_primitive(const PolychromeSprite& sprite) { insert(sprite); }

void Scene::push_layer(const Bounds<DevicePixels>& bounds) {
    // Device pixel values are reused numerically as scaled pixels for the bounds tree.
    auto scaled = bounds.map([](DevicePixels p) { return ScaledPixels(static_cast<float>(p.value)); });
    layer_stack_.push_back(bounds_tree_.insert(scaled));
    operations_.emplace_back(LayerStart{bounds});
}

void Scene::pop_layer() {
    if (!layer_stack_.empty())
        layer_stack_.pop_back();
    operations_.emplace_back(LayerEnd{});
}

void Scene::clear() {
    operations_.clear();
    bounds_tree_.reset();
    layer_stack_.clear();
    // Empties every kind list; sort_scratch_ keeps its storage for the next finish.
    std::apply([](auto&... kind_lists) { (kind_lists.clear(), ...); }, lists_);
}

void Scene::finish() {
    // Sorts every kind list with its own scratch buffer and comparator.
    [&]<std::size_t... K>(std::index_sequence<K...>) {
        (stable_sort(std::get<K>(lists_), std::get<K>(sort_scratch_),
                     by_draw_order<typename std::tuple_element_t<K, Lists>::value_type>),
         ...);
    }
    (std::make_index_sequence<PRIMITIVE_KIND_COUNT>{});
}

// Replays the half-open range [start, end). Each operation goes through insert, push_layer or
// pop_layer, so orders are recomputed against this scene's bounds tree rather than copied.
void Scene::replay(std::size_t start, std::size_t end, const Scene& previous) {
    std::size_t available = previous.operations_.size();
    if (start > end || end > available)
        fatal(fmt::format("cannot replay operations {}..{} of a scene that recorded {}", start, end, available));
    for (std::size_t i = start; i < end; ++i) {
        std::visit(
            [&](const auto& operation) {
                using O = std::decay_t<decltype(operation)>;
                if constexpr (std::is_same_v<O, Primitive>)
                    std::visit([&](const auto& primitive) { insert(primitive); }, operation);
                else if constexpr (std::is_same_v<O, LayerStart>)
                    push_layer(operation.bounds);
                else
                    pop_layer();
            },
            previous.operations_[i]);
    }
}

// ---- Batches ----

namespace {

// (draw order, kind) as one number; a kind with nothing left sorts after every primitive.
constexpr std::uint64_t EXHAUSTED = std::numeric_limits<std::uint64_t>::max();

constexpr std::uint64_t batch_key(DrawOrder order, std::size_t kind) {
    // The order is shifted up 8 bits and the kind index fills the low bits, so equal orders
    // compare by kind; for example, order 3 of kind 2 is 3 * 256 + 2 = 770.
    return (static_cast<std::uint64_t>(order) << 8) | kind;
}

}  // namespace

std::optional<PrimitiveBatch> BatchIterator::next() {
    const Scene::Lists& lists = scene_->lists_;

    // Step 1: the key of the next primitive of each kind.
    std::uint64_t keys[PRIMITIVE_KIND_COUNT];
    [&]<std::size_t... K>(std::index_sequence<K...>) {
        ((keys[K] = cursors_[K] < std::get<K>(lists).size() ? batch_key(std::get<K>(lists)[cursors_[K]].order, K)
                                                            : EXHAUSTED),
         ...);
    }
    (std::make_index_sequence<PRIMITIVE_KIND_COUNT>{});

    // Step 2: the lowest key is the batch; the second lowest is its limit.
    std::size_t first = 0;
    for (std::size_t k = 1; k < PRIMITIVE_KIND_COUNT; ++k)
        if (keys[k] < keys[first])
            first = k;
    // Every list being used up ends the iteration.
    if (keys[first] == EXHAUSTED)
        return std::nullopt;
    // The limit is the smallest key among the other kinds. The batch may only extend while its
    // keys stay below it, so nothing of another kind that should draw in between is skipped.
    std::uint64_t limit = EXHAUSTED;
    for (std::size_t k = 0; k < PRIMITIVE_KIND_COUNT; ++k)
        if (k != first && keys[k] < limit)
            limit = keys[k];

    // Steps 3 to 5: take primitives of the batch kind below the limit, sprites only while
    // they stay in the first one's texture.
    std::optional<PrimitiveBatch> batch;
    [&]<std::size_t... K>(std::index_sequence<K...>) {
        auto take = [&]<std::size_t Kind>(std::integral_constant<std::size_t, Kind>) {
            // The fold calls take for every kind, and only the chosen kind does any work.
            if (Kind != first)
                return;
            const auto& items = std::get<Kind>(lists);
            using P = typename std::decay_t<decltype(items)>::value_type;
            std::size_t start = cursors_[Kind];
            // The first primitive is always taken, so each call advances at least one cursor.
            std::size_t end = start + 1;
            while (end < items.size() && batch_key(items[end].order, Kind) < limit) {
                if constexpr (is_sprite<P>) {
                    // A sprite batch ends where the texture changes, since one batch carries one
                    // texture_id.
                    if (!(items[end].tile.texture_id == items[start].tile.texture_id))
                        break;
                }
                ++end;
            }
            batch = PrimitiveBatch{static_cast<PrimitiveKind>(Kind), start, end, std::nullopt};
            if constexpr (is_sprite<P>)
                batch->texture_id = items[start].tile.texture_id;
            // Advancing the cursor past the batch makes the next call start after it.
            cursors_[Kind] = end;
        };
        (take(std::integral_constant<std::size_t, K>{}), ...);
    }
    (std::make_index_sequence<PRIMITIVE_KIND_COUNT>{});
    return batch;
}

}  // namespace lumo

namespace lumo {
// Paths and surfaces have no public insertion (nothing paints them directly); replay and the
// tests reach these.
template void Scene::insert<Path>(Path);
template void Scene::insert<PaintSurface>(PaintSurface);
}  // namespace lumo
