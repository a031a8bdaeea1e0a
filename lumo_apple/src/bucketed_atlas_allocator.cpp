#include "lumo_apple/bucketed_atlas_allocator.hpp"

#include <algorithm>
#include <bit>
#include <string>
#include <utility>

#include "base/fatal.hpp"

namespace lumo_apple {

namespace {

std::int32_t round_up(std::int32_t value, std::int32_t multiple) noexcept {
    return (value + multiple - 1) / multiple * multiple;
}

}  // namespace

BucketedAtlasAllocator::BucketedAtlasAllocator(std::int32_t width, std::int32_t height, AllocatorSettings settings)
    : alignment_width_(settings.alignment_width), alignment_height_(settings.alignment_height),
      vertical_(settings.vertical_shelves) {
    base::ensure(width < 0xFFFF, "assertion failed: size.width < u16::MAX as i32");
    base::ensure(height < 0xFFFF, "assertion failed: size.height < u16::MAX as i32");
    base::ensure(width >= 0 && height >= 0, "assertion failed: size is not negative");
    const auto columns = static_cast<std::uint16_t>(settings.column_count);
    base::ensure(columns != 0 && alignment_width_ > 0 && alignment_height_ > 0, "attempt to divide by zero");
    if (vertical_)
        std::swap(width, height);
    width_ = static_cast<std::uint16_t>(width);
    height_ = static_cast<std::uint16_t>(height);
    free_height_ = height_;
    column_count_ = columns;
    const std::int32_t along = vertical_ ? alignment_height_ : alignment_width_;
    column_width_ = static_cast<std::uint16_t>(width / columns / along * along);
}

std::uint16_t BucketedAtlasAllocator::shelf_height_class(std::uint16_t height) noexcept {
    const std::int32_t h = height;
    std::int32_t step = 64;
    if (h < 32)
        step = 8;
    else if (h < 128)
        step = 16;
    else if (h < 512)
        step = 32;
    return static_cast<std::uint16_t>(std::min(round_up(h, step), 0xFFFF));
}

std::uint16_t BucketedAtlasAllocator::buckets_for(std::uint32_t n) noexcept {
    if (n <= 4)
        return 1;
    if (n <= 16)
        return 2;
    if (n <= 32)
        return 4;
    if (n <= 47)
        return 1;  // fewer than for 17 to 32, as the table has it
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(std::bit_ceil(n / 16 - 1), 0xFFFF));
}

bool BucketedAtlasAllocator::shelf_is_empty(const Shelf& shelf) const noexcept {
    for (auto b = shelf.first_bucket; b != NONE; b = buckets_[b].next)
        if (buckets_[b].refcount != 0)
            return false;
    return true;
}

void BucketedAtlasAllocator::move_to_next_column() noexcept {
    current_column_ += 1;
    free_height_ = height_;
}

std::optional<Allocation> BucketedAtlasAllocator::allocate(std::int32_t width, std::int32_t height) {
    // 1-2. Reject what can never fit, then align.
    if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF)
        return std::nullopt;
    width = round_up(width, alignment_width_);
    height = round_up(height, alignment_height_);
    // 3. In shelf coordinates. The size is checked there too, so that vertical shelves compare
    // the side that runs along the shelf with the column width.
    if (vertical_)
        std::swap(width, height);
    if (width > column_width_ || height > height_)
        return std::nullopt;
    const auto sw = static_cast<std::uint16_t>(width);
    const auto sh = static_cast<std::uint16_t>(height);

    // 4. Whether a new shelf may still be opened: room in this column or a column after it, and
    // shelf and bucket ids left.
    const bool may_open = (free_height_ >= sh || current_column_ + 1 < column_count_) && shelves_.size() < 0xFFFF &&
                          buckets_.size() < MAX_BUCKETS;

    // 5. Least height waste; an exact fit ends the search.
    std::uint16_t best_shelf = NONE;
    std::uint16_t best_bucket = NONE;
    std::int32_t least_waste = 0xFFFF;
    for (std::size_t i = 0; i < shelves_.size(); ++i) {
        const Shelf& shelf = shelves_[i];
        if (shelf.height < sh || shelf.bucket_width < sw)
            continue;
        const std::int32_t waste = shelf.height - sh;
        if (waste > least_waste || (may_open && waste > sh))
            continue;
        bool exact = false;
        for (auto b = shelf.first_bucket; b != NONE; b = buckets_[b].next) {
            const Bucket& bucket = buckets_[b];
            if (bucket.free_width < sw || bucket.use_count >= MAX_ITEMS_PER_BUCKET)
                continue;
            if (waste == 0 && bucket.free_width == sw) {
                best_shelf = static_cast<std::uint16_t>(i);
                best_bucket = b;
                exact = true;
                break;
            }
            if (waste < least_waste) {
                least_waste = waste;
                best_shelf = static_cast<std::uint16_t>(i);
                best_bucket = b;
                break;
            }
        }
        if (exact)
            break;
    }

    // 6. Without a fitting bucket, a new shelf, else empty shelves merged into one tall enough.
    if (best_shelf == NONE) {
        if (!may_open)
            return coalesce(sw, sh);
        const auto added = add_shelf(sw, sh);
        if (!added || shelves_[*added].first_bucket == NONE)
            return std::nullopt;
        best_shelf = *added;
        best_bucket = shelves_[*added].first_bucket;
    }
    return allocate_in(best_shelf, best_bucket, sw);
}

Allocation BucketedAtlasAllocator::allocate_in(std::uint16_t shelf_index, std::uint16_t bucket_index,
                                               std::uint16_t sw) {
    // 7. The item takes the bucket's free width from the left; its id carries the bucket's
    // generation, its use count and its index.
    const Shelf& shelf = shelves_[shelf_index];
    Bucket& bucket = buckets_[bucket_index];
    const std::int32_t x = bucket.x + shelf.bucket_width - bucket.free_width;
    AllocationRectangle rect{x, shelf.y, x + sw, shelf.y + shelf.height};
    if (vertical_)
        rect = {rect.min_y, rect.min_x, rect.max_y, rect.max_x};
    bucket.free_width = static_cast<std::uint16_t>(bucket.free_width - sw);
    bucket.refcount += 1;
    bucket.use_count += 1;
    const AllocationId id = (static_cast<std::uint32_t>(bucket.generation) << 24) |
                            ((static_cast<std::uint32_t>(bucket.use_count) << 12) & 0xFFF000) | bucket_index;
    used_area_ += (rect.max_x - rect.min_x) * (rect.max_y - rect.min_y);
    return {id, rect};
}

std::optional<std::uint16_t> BucketedAtlasAllocator::add_shelf(std::uint16_t width, std::uint16_t height) {
    // 1-2. A request taller than what is left of the column moves on to the next column,
    // first filling the rest of this one.
    const bool next_column_free = current_column_ + 1 < column_count_;
    if (free_height_ != 0 && free_height_ < height && next_column_free) {
        if (!add_shelf(0, free_height_))
            return std::nullopt;
        if (free_height_ == 0)
            move_to_next_column();
    } else if (free_height_ == 0 && next_column_free) {
        move_to_next_column();
    }

    // 3-4. The shelf's height class, within what the column has left, and as many buckets as
    // the column's width holds of the wider of the item and the shelf.
    const std::uint16_t shelf_height = std::min(shelf_height_class(height), free_height_);
    const std::uint32_t n =
        column_width_ / std::max<std::uint32_t>({std::uint32_t{width}, std::uint32_t{shelf_height}, 1u});
    std::size_t count = buckets_for(n);
    count = std::min(count, MAX_BUCKETS - std::min(MAX_BUCKETS, buckets_.size()));
    // A filler shelf may have used up the last buckets: no shelf, rather than a division by 0.
    if (count == 0)
        return std::nullopt;
    const auto bucket_width = static_cast<std::uint16_t>(column_width_ / count / alignment_width_ * alignment_width_);

    // 5. The shelf goes below the column's last one.
    const auto y = static_cast<std::uint16_t>(height_ - free_height_);
    free_height_ = static_cast<std::uint16_t>(free_height_ - shelf_height);

    // 6. Left to right; the chain runs right to left, so the shelf starts at its rightmost.
    const auto shelf_index = static_cast<std::uint16_t>(shelves_.size());
    const auto shelf_x = static_cast<std::uint16_t>(current_column_ * column_width_);
    std::uint16_t previous = NONE;
    for (std::size_t k = 0; k < count; ++k) {
        std::uint16_t index;
        if (free_chain_head_ != NONE) {
            index = free_chain_head_;
            free_chain_head_ = buckets_[index].next;
            buckets_[index].generation = static_cast<std::uint8_t>(buckets_[index].generation + 1);
        } else {
            index = static_cast<std::uint16_t>(buckets_.size());
            buckets_.push_back({});
        }
        Bucket& bucket = buckets_[index];
        bucket.x = static_cast<std::uint16_t>(shelf_x + k * bucket_width);
        bucket.free_width = bucket_width;
        bucket.refcount = 0;
        bucket.use_count = 0;
        bucket.shelf = shelf_index;
        bucket.next = previous;
        previous = index;
    }

    // 7. The shelf, its chain starting at the rightmost bucket.
    shelves_.push_back({shelf_x, y, shelf_height, bucket_width, previous});
    return shelf_index;
}

std::optional<Allocation> BucketedAtlasAllocator::coalesce(std::uint16_t sw, std::uint16_t sh) {
    for (std::size_t i = 0; i < shelves_.size(); ++i) {
        if (shelves_[i].bucket_width < sw || !shelf_is_empty(shelves_[i]))
            continue;
        std::int32_t total = shelves_[i].height;
        for (std::size_t j = i + 1; j <= i + 2; ++j) {
            if (j >= shelves_.size())
                return std::nullopt;
            if (shelves_[j].x != shelves_[i].x || !shelf_is_empty(shelves_[j]))
                break;
            total += shelves_[j].height;
            if (total >= sh) {
                shelves_[i].height = static_cast<std::uint16_t>(total);
                for (std::size_t k = i + 1; k <= j; ++k) {
                    shelves_[k].y = static_cast<std::uint16_t>(shelves_[i].y + total);
                    shelves_[k].height = 0;
                }
                if (shelves_[i].first_bucket == NONE)
                    return std::nullopt;
                return allocate_in(static_cast<std::uint16_t>(i), shelves_[i].first_bucket, sw);
            }
        }
    }
    return std::nullopt;
}

void BucketedAtlasAllocator::deallocate(AllocationId id) {
    // 1. The id's bucket, which must be of the id's generation and still hold an item.
    const std::uint32_t index = id & 0xFFF;
    base::ensure(index < buckets_.size(), "index out of bounds: the allocation id names no bucket");
    Bucket& bucket = buckets_[index];
    const std::uint32_t generation = id >> 24;
    if (generation != bucket.generation)
        base::fatal("assertion failed: `(left == right)`\n  left: `" + std::to_string(generation) + "`,\n right: `" +
                    std::to_string(bucket.generation) + "`");
    base::ensure(bucket.refcount > 0, "assertion failed: bucket.refcount > 0");

    // 2. One item fewer; an emptied bucket gets its whole width back.
    bucket.refcount -= 1;
    const std::uint16_t shelf_index = bucket.shelf;
    if (bucket.refcount == 0) {
        const Shelf& shelf = shelves_[shelf_index];
        used_area_ -= (shelf.bucket_width - bucket.free_width) * shelf.height;
        bucket.free_width = shelf.bucket_width;
        bucket.use_count = 0;
    }

    // 3. Reclaim empty shelves from the end only.
    if (shelf_index + 1u != shelves_.size())
        return;
    while (!shelves_.empty() && shelf_is_empty(shelves_.back())) {
        const Shelf shelf = shelves_.back();
        if (shelf.first_bucket != NONE) {
            auto last = shelf.first_bucket;
            while (buckets_[last].next != NONE)
                last = buckets_[last].next;
            buckets_[last].next = free_chain_head_;
            free_chain_head_ = shelf.first_bucket;
        }
        shelves_.pop_back();
        if (shelf.y == 0 && current_column_ > 0) {
            current_column_ -= 1;
            const std::int32_t below = shelves_.empty() ? 0 : shelves_.back().y + shelves_.back().height;
            free_height_ = static_cast<std::uint16_t>(height_ - below);
        } else {
            free_height_ = static_cast<std::uint16_t>(free_height_ + shelf.height);
        }
    }
}

}  // namespace lumo_apple
