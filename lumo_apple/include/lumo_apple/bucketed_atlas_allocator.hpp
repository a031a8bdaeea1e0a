#pragma once
// A shelf-and-bucket rectangle allocator over one atlas texture. Shelves are horizontal strips
// stacked down a column; each shelf is split into equal buckets, and a bucket hands out
// space left to right until it is emptied as a whole. Coordinates are 16-bit, so an id packs
// the bucket, its use count and its generation into 32 bits and a stale id is caught.
//
// Pure logic, single-threaded: the atlas that owns it holds the lock.

#include <cstdint>
#include <optional>
#include <vector>

namespace lumo_apple {

struct AllocatorSettings {
    std::int32_t alignment_width = 1;
    std::int32_t alignment_height = 1;
    std::int32_t column_count = 1;  // read as u16
    bool vertical_shelves = false;
};

// Bits 0-11 the bucket, 12-23 the bucket's use count after the allocation, 24-31 its generation.
using AllocationId = std::uint32_t;

struct AllocationRectangle {
    std::int32_t min_x = 0;
    std::int32_t min_y = 0;
    std::int32_t max_x = 0;
    std::int32_t max_y = 0;
    friend constexpr bool operator==(const AllocationRectangle&, const AllocationRectangle&) noexcept = default;
};

struct Allocation {
    AllocationId id = 0;
    AllocationRectangle rectangle;
};

class BucketedAtlasAllocator {
public:
    static constexpr std::uint16_t NONE = 0xFFFF;
    static constexpr std::size_t MAX_BUCKETS = 4095;
    static constexpr std::uint16_t MAX_ITEMS_PER_BUCKET = 4095;

    // Sides must be below 65535 (fatal otherwise); a zero column count or alignment is fatal.
    BucketedAtlasAllocator(std::int32_t width, std::int32_t height, AllocatorSettings settings = {});

    std::optional<Allocation> allocate(std::int32_t width, std::int32_t height);
    // Fatal on an id whose bucket has been reused since, or that was already freed.
    void deallocate(AllocationId id);

    std::int32_t used_area() const noexcept { return used_area_; }
    std::size_t shelf_count() const noexcept { return shelves_.size(); }
    std::size_t bucket_count() const noexcept { return buckets_.size(); }

    static std::uint16_t shelf_height_class(std::uint16_t height) noexcept;
    // Buckets for a new shelf from n = column width / max(item width, shelf height).
    static std::uint16_t buckets_for(std::uint32_t n) noexcept;

private:
    struct Shelf {
        std::uint16_t x = 0;
        std::uint16_t y = 0;
        std::uint16_t height = 0;
        std::uint16_t bucket_width = 0;
        std::uint16_t first_bucket = NONE;
    };
    struct Bucket {
        std::uint16_t x = 0;
        std::uint16_t free_width = 0;
        std::uint16_t next = NONE;
        std::uint16_t refcount = 0;
        std::uint16_t use_count = 0;
        std::uint16_t shelf = 0;
        std::uint8_t generation = 0;
    };

    std::optional<std::uint16_t> add_shelf(std::uint16_t width, std::uint16_t height);
    void move_to_next_column() noexcept;
    bool shelf_is_empty(const Shelf& shelf) const noexcept;
    std::optional<Allocation> coalesce(std::uint16_t sw, std::uint16_t sh);
    Allocation allocate_in(std::uint16_t shelf_index, std::uint16_t bucket_index, std::uint16_t sw);

    std::vector<Shelf> shelves_;
    std::vector<Bucket> buckets_;
    std::int32_t alignment_width_;
    std::int32_t alignment_height_;
    std::int32_t used_area_ = 0;
    std::uint16_t free_height_;
    std::uint16_t width_;
    std::uint16_t height_;
    std::uint16_t free_chain_head_ = NONE;
    std::uint16_t current_column_ = 0;
    std::uint16_t column_width_;
    std::uint16_t column_count_;
    bool vertical_;
};

}  // namespace lumo_apple
