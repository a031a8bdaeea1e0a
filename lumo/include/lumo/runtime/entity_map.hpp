#pragma once
// Entities: values of any type owned by the App's EntityMap and reached only through counted
// handles. A strong handle (Entity<T>, AnyEntity) keeps the value alive; a weak one
// (WeakEntity<T>, AnyWeakEntity) must be upgraded first. Handles may be cloned, dropped and
// upgraded on any thread, so their counts live in a table of their own behind a lock; the
// values are touched only on the main thread. When the last strong handle goes, the id is
// queued and the value stays put until the App collects it with take_dropped.
//
// An update takes the value out of the map (a Lease) and puts it back with end_lease; asking
// for the value of an entity already leased is a broken invariant.

#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "lumo/support/block_pool.hpp"
#include "lumo/support/error.hpp"
#include "lumo/support/fatal.hpp"
#include "lumo/support/type_id.hpp"

namespace lumo {

// The slot of an entity in the count table and that slot's version: odd while live, even
// while free, so an id never names a later occupant of its slot.
struct EntityId {
    std::uint32_t index = 0;
    std::uint32_t version = 0;

    // Version in the high half, index in the low half; diagnostics print this form.
    constexpr std::uint64_t as_u64() const noexcept { return (static_cast<std::uint64_t>(version) << 32) | index; }
    static constexpr EntityId from_u64(std::uint64_t value) noexcept {
        return {static_cast<std::uint32_t>(value), static_cast<std::uint32_t>(value >> 32)};
    }
    friend constexpr bool operator==(EntityId, EntityId) noexcept = default;
    friend constexpr auto operator<=>(EntityId, EntityId) noexcept = default;
};

}  // namespace lumo

template <>
struct std::hash<lumo::EntityId> {
    std::size_t operator()(lumo::EntityId entity) const noexcept { return std::hash<std::uint64_t>{}(entity.as_u64()); }
};

namespace lumo {

namespace detail {
struct EntityRefCountsBlock;  // the locked count table shared by the map and every handle
}  // namespace detail

// The most slots the count table holds (2^32 - 1: index 2^32 - 1 marks an empty free list).
inline constexpr std::uint32_t MAX_ENTITY_SLOTS = 0xFFFF'FFFFu;

// A value of erased type in its own box, with its type's identity.
class BoxedValue {
public:
    BoxedValue() noexcept = default;
    template <class T, class... Args>
    static BoxedValue make(Args&&... args) {
        return BoxedValue(std::make_unique<Holder<T>>(std::forward<Args>(args)...));
    }

    explicit operator bool() const noexcept { return box_ != nullptr; }
    // Only on a full box.
    TypeId type() const noexcept { return box_->type(); }
    // The value when it is a T, else null.
    template <class T>
    T* downcast() noexcept {
        if (box_ == nullptr || box_->type() != TypeId::of<T>())
            return nullptr;
        return &static_cast<Holder<T>*>(box_.get())->value;
    }
    template <class T>
    const T* downcast() const noexcept {
        return const_cast<BoxedValue*>(this)->downcast<T>();
    }

private:
    struct Base {
        virtual ~Base() = default;
        virtual TypeId type() const noexcept = 0;
    };
    template <class T>
    struct Holder final : Base {
        template <class... Args>
        explicit Holder(Args&&... args) : value(std::forward<Args>(args)...) {}
        TypeId type() const noexcept override { return TypeId::of<T>(); }
        T value;
    };
    explicit BoxedValue(std::unique_ptr<Base> box) noexcept : box_(std::move(box)) {}

    std::unique_ptr<Base> box_;
};

template <class T>
class Entity;
template <class T>
class WeakEntity;
class AnyWeakEntity;
class EntityMap;

// The strong handle of an entity of erased type. Copying it adds a count; destroying it takes
// one away, and the last one queues the entity for collection. A moved-from handle counts
// nothing, and once the EntityMap is gone every handle operation is inert.
class AnyEntity {
public:
    AnyEntity(const AnyEntity& other);
    AnyEntity(AnyEntity&& other) noexcept = default;
    AnyEntity& operator=(const AnyEntity& other);
    AnyEntity& operator=(AnyEntity&& other) noexcept;
    ~AnyEntity();

    AnyEntity clone() const { return *this; }
    EntityId entity_id() const noexcept { return entity_id_; }
    TypeId entity_type() const noexcept { return entity_type_; }
    AnyWeakEntity downgrade() const;

    // The typed handle when the value is a T.
    template <class T>
    std::optional<Entity<T>> downcast() const& {
        if (entity_type_ != TypeId::of<T>())
            return std::nullopt;
        return Entity<T>(*this);
    }
    template <class T>
    std::optional<Entity<T>> downcast() && {
        if (entity_type_ != TypeId::of<T>())
            return std::nullopt;
        return Entity<T>(std::move(*this));
    }

    // "AnyEntity { entity_id: <64-bit id> }".
    std::string debug_text() const;

private:
    friend class EntityMap;
    friend class AnyWeakEntity;
    friend struct EntityTestAccess;
    // Adopts a count already taken for the id.
    AnyEntity(EntityId entity, TypeId type, std::weak_ptr<detail::EntityRefCountsBlock> table) noexcept
        : entity_id_(entity), entity_type_(type), entity_map_(std::move(table)) {}
    void release() noexcept;

    EntityId entity_id_;
    TypeId entity_type_;
    std::weak_ptr<detail::EntityRefCountsBlock> entity_map_;
};

// The weak handle of an entity of erased type: owns no count.
class AnyWeakEntity {
public:
    EntityId entity_id() const noexcept { return entity_id_; }
    TypeId entity_type() const noexcept { return entity_type_; }
    // A strong handle while the entity is alive. An entity whose count has reached 0 is never
    // revived, even before it has been collected.
    std::optional<AnyEntity> upgrade() const;

private:
    friend class AnyEntity;
    friend struct EntityTestAccess;
    AnyWeakEntity(EntityId entity, TypeId type, std::weak_ptr<detail::EntityRefCountsBlock> table) noexcept
        : entity_id_(entity), entity_type_(type), entity_map_(std::move(table)) {}

    EntityId entity_id_;
    TypeId entity_type_;
    std::weak_ptr<detail::EntityRefCountsBlock> entity_map_;
};

// A strong handle to an entity whose value is a T.
template <class T>
class Entity {
public:
    Entity clone() const { return *this; }
    EntityId entity_id() const noexcept { return any_entity_.entity_id(); }
    WeakEntity<T> downgrade() const { return WeakEntity<T>(any_entity_.downgrade()); }
    const AnyEntity& as_any() const& noexcept { return any_entity_; }
    AnyEntity into_any() const& { return any_entity_; }
    AnyEntity into_any() && noexcept { return std::move(any_entity_); }
    std::string debug_text() const { return any_entity_.debug_text(); }

private:
    friend class AnyEntity;
    friend class WeakEntity<T>;
    friend class EntityMap;
    friend struct EntityTestAccess;
    explicit Entity(AnyEntity any) noexcept : any_entity_(std::move(any)) {}

    AnyEntity any_entity_;
};

// An Entity<T> whose id is reserved (count 1) while its value is not in the map yet. Dropping
// it drops that handle like any other; the id is then freed at the next collection and
// yields no value.
template <class T>
class Slot : public Entity<T> {
private:
    friend class EntityMap;
    explicit Slot(Entity<T> entity) noexcept : Entity<T>(std::move(entity)) {}
};

// A weak handle to an entity whose value is a T.
template <class T>
class WeakEntity {
public:
    EntityId entity_id() const noexcept { return any_entity_.entity_id(); }
    const AnyWeakEntity& as_any() const& noexcept { return any_entity_; }
    std::optional<Entity<T>> upgrade() const {
        std::optional<AnyEntity> strong = any_entity_.upgrade();
        if (!strong)
            return std::nullopt;
        return Entity<T>(std::move(*strong));
    }

    // Updates the entity through `cx` (the App or an AsyncApp), whose
    // `update_entity(const Entity<T>&, f)` leases the value and runs f(T&, Context<T>&).
    // Fails with "entity released" without running f once the entity's count has reached 0.
    template <class Cx, class F>
    auto update(Cx& cx, F&& f) const {
        using R = decltype(cx.update_entity(std::declval<const Entity<T>&>(), std::forward<F>(f)));
        // The temporary strong handle goes last, after the update and its flush: an entity
        // that lost its other handles meanwhile is queued for the next collection.
        std::optional<Entity<T>> strong = upgrade();
        if (!strong)
            return Result<R>(fail("entity released"));
        if constexpr (std::is_void_v<R>) {
            cx.update_entity(*strong, std::forward<F>(f));
            return Result<R>();
        } else {
            return Result<R>(cx.update_entity(*strong, std::forward<F>(f)));
        }
    }

    // Updates the entity inside its window through `cx` (an AsyncWindowContext), whose
    // `with_window(EntityId, g)` runs g(Window&, App&) in the entity's recorded window and
    // returns std::optional of g's result (none: no App, App borrowed or quitting, no window);
    // f receives (T&, Window&, Context<T>&). Fails with "entity released" or "entity has no
    // current window".
    template <class Cx, class F>
    auto update_in(Cx& cx, F&& f) const {
        std::optional<Entity<T>> strong = upgrade();
        auto in_window = [&](auto& window, auto& app) {
            return app.update_entity(*strong, [&](T& value, auto& context) {
                if constexpr (std::is_void_v<decltype(f(value, window, context))>) {
                    f(value, window, context);
                    return std::monostate{};
                } else {
                    return f(value, window, context);
                }
            });
        };
        using Inner = typename decltype(cx.with_window(entity_id(), in_window))::value_type;
        using R = std::conditional_t<std::is_same_v<Inner, std::monostate>, void, Inner>;
        if (!strong)
            return Result<R>(fail("entity released"));
        auto result = cx.with_window(entity_id(), in_window);
        if (!result)
            return Result<R>(fail("entity has no current window"));
        if constexpr (std::is_void_v<R>)
            return Result<R>();
        else
            return Result<R>(std::move(*result));
    }

private:
    friend class Entity<T>;
    explicit WeakEntity(AnyWeakEntity any) noexcept : any_entity_(std::move(any)) {}

    AnyWeakEntity any_entity_;
};

// The strong handle of the entity a context is bound to. Its updater holds a strong handle,
// so an entity that cannot be upgraded here is a broken invariant.
template <class T>
Entity<T> context_entity(const WeakEntity<T>& weak) {
    std::optional<Entity<T>> strong = weak.upgrade();
    if (!strong)
        fatal("The entity must be alive if we have a entity context");
    return std::move(*strong);
}

// Stops with "cannot <operation> <type name> while it is already being updated".
[[noreturn]] void double_lease_panic(std::string_view operation, const TypeId& type,
                                     std::source_location where = std::source_location::current());

namespace detail {
// The fatal stop of a Lease destroyed while it still holds its value.
[[noreturn]] void lease_not_ended();
}  // namespace detail

// An entity's value taken out of the map for the duration of one update. It must go back
// through EntityMap::end_lease; destroying it with the value still in it is a broken
// invariant, except while an exception unwinds, when the value is destroyed with it.
template <class T>
class Lease {
public:
    Lease(Lease&& other) noexcept
        : id_(other.id_), entity_(std::move(other.entity_)), value_(std::exchange(other.value_, nullptr)),
          exceptions_(other.exceptions_) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
        if (entity_ && std::uncaught_exceptions() <= exceptions_)
            detail::lease_not_ended();
    }

    EntityId id() const noexcept { return id_; }
    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }

private:
    friend class EntityMap;
    Lease(EntityId id, BoxedValue entity, T* value) noexcept
        : id_(id), entity_(std::move(entity)), value_(value), exceptions_(std::uncaught_exceptions()) {}

    EntityId id_;
    BoxedValue entity_;
    T* value_;
    int exceptions_;  // exceptions in flight when the lease was taken
};

// The App's store of entity values and the owner of the count table. Main thread only; the
// handles it gives out may travel.
class EntityMap {
public:
    // Emptied at every draw: its entries come back from the block pool.
    using AccessedEntities =
        std::unordered_set<EntityId, std::hash<EntityId>, std::equal_to<EntityId>, block_pool::Allocator<EntityId>>;

    // `max_slots` bounds the count table; only tests lower it.
    explicit EntityMap(std::uint32_t max_slots = MAX_ENTITY_SLOTS);
    EntityMap(const EntityMap&) = delete;
    EntityMap& operator=(const EntityMap&) = delete;
    // The values go first, while the count table still answers the handles they hold; then
    // the table, which makes every remaining handle inert.
    ~EntityMap();

    // A fresh id with count 1 for a value of T that is not in the map yet.
    template <class T>
    Slot<T> reserve() {
        return Slot<T>(Entity<T>(reserve_any(TypeId::of<T>())));
    }

    // Stores the value under the slot's id (destroying one already there) and marks the id
    // accessed.
    template <class T>
    Entity<T> insert(Slot<T> slot, T value) {
        store(slot.entity_id(), BoxedValue::make<T>(std::move(value)), true);
        return Entity<T>(std::move(slot));
    }

    // Takes the value out for an update and marks the id accessed. A value already leased (or
    // never inserted) stops with the double-lease message.
    template <class T>
    Lease<T> lease(const Entity<T>& entity) {
        EntityId id = entity.entity_id();
        accessed_entities_.insert(id);
        BoxedValue value = take_value(id);
        if (!value)
            double_lease_panic("update", TypeId::of<T>());
        T* typed = value.template downcast<T>();
        if (typed == nullptr)
            type_mismatch(id, TypeId::of<T>(), value.type());
        return Lease<T>(id, std::move(value), typed);
    }

    // Puts a leased value back under its id.
    template <class T>
    void end_lease(Lease<T> lease) {
        lease.value_ = nullptr;
        store(lease.id_, std::move(lease.entity_), false);
    }

    // Frees the count slot of every entity whose last strong handle went since the last call,
    // in the order they went, and hands back the values they held (a reserved id that never
    // got a value yields nothing). The caller runs the release listeners and destroys them.
    std::vector<std::pair<EntityId, BoxedValue>> take_dropped();

    // Every id inserted or leased since the set was last cleared; a window's draw clears it
    // and compares snapshots of it.
    AccessedEntities& accessed_entities() noexcept { return accessed_entities_; }
    const AccessedEntities& accessed_entities() const noexcept { return accessed_entities_; }
    template <std::ranges::sized_range R>
    requires std::convertible_to<std::ranges::range_reference_t<R>, EntityId>
    void extend_accessed(const R& ids) {
        std::size_t n = std::ranges::size(ids);
        accessed_entities_.reserve(accessed_entities_.size() + (accessed_entities_.empty() ? n : (n + 1) / 2));
        for (EntityId id : ids)
            accessed_entities_.insert(id);
    }

private:
    struct ValueSlot {
        std::uint32_t version = 0;
        BoxedValue value;
    };

    AnyEntity reserve_any(TypeId type);
    BoxedValue take_value(EntityId id);
    void store(EntityId id, BoxedValue value, bool accessed);
    [[noreturn]] static void type_mismatch(EntityId id, TypeId expected, TypeId found);

    std::vector<ValueSlot> entities_;  // by slot index
    std::shared_ptr<detail::EntityRefCountsBlock> ref_counts_;
    AccessedEntities accessed_entities_;
};

}  // namespace lumo

template <>
struct fmt::formatter<lumo::AnyEntity> : fmt::formatter<std::string_view> {
    auto format(const lumo::AnyEntity& entity, fmt::format_context& ctx) const -> fmt::format_context::iterator;
};
