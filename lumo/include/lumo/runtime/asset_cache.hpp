#pragma once
// The App's cache of assets loaded in the background. An asset type turns a source (an
// image's bytes, a file path, a URI, an embedded asset name) into a value; the cache loads each
// (asset type, source) at most once per App, on a background thread, tells every view that
// asked while it was loading when it arrives, and hands the stored value to every later
// request at once. Entries are only ever added and live as long as the App; a failed load
// stays cached as its error.
//
// An entry is found by its asset type and its source. Sources are hashed to find their
// bucket, then compared, so two sources whose hashes collide never share an entry. An Image
// is its id: two images with the same id are one source.
//
// Everything here belongs to the main thread except the load futures, which are built there
// with what they need of the App and then run on a background thread.
//
// The App is only declared here: the templates reach it through DependentOn, so that the views
// and elements that name the cache do not recompile with the App's header; code that loads an
// asset includes "lumo/runtime/app.hpp".

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "task_runtime/future.hpp"
#include "task_runtime/poll.hpp"
#include "task_runtime/task.hpp"

#include "lumo/foundation/image.hpp"
#include "lumo/runtime/app_context.hpp"
#include "lumo/runtime/entity_map.hpp"
#include "lumo/support/cell.hpp"
#include "lumo/support/dependent_on.hpp"
#include "lumo/support/error.hpp"
#include "lumo/support/fatal.hpp"
#include "lumo/support/hash.hpp"
#include "lumo/support/log.hpp"
#include "lumo/support/shared_text.hpp"
#include "lumo/support/type_id.hpp"

namespace lumo {

// ---- The App's HTTP client and asset source ----

struct HttpRequest {
    std::string method;
    std::string uri;
};

struct HttpResponse {
    std::uint16_t status = 0;
    std::vector<std::uint8_t> body;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual task_runtime::Future<Result<HttpResponse>> send(HttpRequest request) = 0;
    virtual std::optional<std::string> user_agent() const = 0;
};

// The App's client: the framework makes no network requests of its own.
class NullHttpClient final : public HttpClient {
public:
    // The request is dropped; the future fails with "No HttpClient available" when polled.
    task_runtime::Future<Result<HttpResponse>> send(HttpRequest request) override;
    std::optional<std::string> user_agent() const override { return std::nullopt; }
};

// Named assets the program carries with it.
class AssetSource {
public:
    virtual ~AssetSource() = default;
    // The asset's bytes; none when there is no such asset, which is not an error.
    virtual Result<std::optional<std::vector<std::uint8_t>>> load(std::string_view path) = 0;
    virtual Result<std::vector<SharedText>> list(std::string_view path) = 0;
};

// The App's source: it has no assets.
class EmptyAssetSource final : public AssetSource {
public:
    Result<std::optional<std::vector<std::uint8_t>>> load(std::string_view) override { return std::nullopt; }
    Result<std::vector<SharedText>> list(std::string_view) override { return std::vector<SharedText>(); }
};

// ---- Sources ----

// A shared, immutable URI text.
struct SharedUri {
    SharedText text;
    friend bool operator==(const SharedUri&, const SharedUri&) = default;
};

// Where a loaded image comes from.
class Resource {
public:
    enum class Kind : std::uint8_t { Uri = 0, Path = 1, Embedded = 2 };

    static Resource uri(SharedUri uri) { return Resource(Value(std::in_place_index<0>, std::move(uri))); }
    static Resource path(std::filesystem::path path) {
        return Resource(Value(std::in_place_index<1>, std::make_shared<const std::filesystem::path>(std::move(path))));
    }
    // An asset of the App's asset source.
    static Resource embedded(SharedText name) { return Resource(Value(std::in_place_index<2>, std::move(name))); }

    Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
    const SharedUri* as_uri() const noexcept { return std::get_if<0>(&value_); }
    const std::filesystem::path* as_path() const noexcept {
        auto* path = std::get_if<1>(&value_);
        return path != nullptr ? path->get() : nullptr;
    }
    const SharedText* as_embedded() const noexcept { return std::get_if<2>(&value_); }

    // The variant and its payload: paths compare by value, component by component.
    friend bool operator==(const Resource& a, const Resource& b) noexcept;

private:
    using Value = std::variant<SharedUri, std::shared_ptr<const std::filesystem::path>, SharedText>;
    explicit Resource(Value value) : value_(std::move(value)) {}
    Value value_;
};

// The variant's name and its payload quoted: Uri("https://..."), Path("/..."), Embedded("...").
std::string debug_string(const Resource& resource);

// The variant index, then the path component by component or the text's bytes.
std::uint64_t asset_source_hash(const Resource& resource) noexcept;
inline bool asset_source_eq(const Resource& a, const Resource& b) noexcept { return a == b; }

// A shared Image is its id.
inline std::uint64_t asset_source_hash(const std::shared_ptr<Image>& image) noexcept {
    Hasher hasher;
    hasher.write_u64(image->id());
    return hasher.finish();
}
inline bool asset_source_eq(const std::shared_ptr<Image>& a, const std::shared_ptr<Image>& b) noexcept {
    return *a == *b;
}

// ---- Asset types ----

// An asset type: its Source and Output, and `load(source, App&)`, which builds on the main
// thread a future of the Output that is safe to run on a background thread (so it may keep
// only thread-safe things from the App). Sources are hashed and compared through
// asset_source_hash and asset_source_eq.
template <class A>
concept Asset = requires(const typename A::Source& source, App& app) {
    { A::load(source, app) } -> task_runtime::Pollable;
    requires std::same_as < task_runtime::output_of<decltype(A::load(source, app))>,
    typename A::Output > ;
    { asset_source_hash(source) } -> std::convertible_to<std::uint64_t>;
    { asset_source_eq(source, source) } -> std::convertible_to<bool>;
    requires std::copy_constructible<typename A::Source>;
    requires std::copy_constructible<typename A::Output>;
};

// The text a failed load is logged with: the error's debug form.
template <class E>
requires requires(const E& error) { error.debug_text(); }
std::string asset_error_debug(const E& error) { return std::string(error.debug_text()); }

// A's loading, with a failed load logged once, at error level under "lumo::asset_cache", as
// "Failed to load asset: " and the error's debug form. The output passes through unchanged.
template <class A>
struct AssetLogger {
    using Source = typename A::Source;
    using Output = typename A::Output;

    static task_runtime::Future<Output> load(const Source& source, App& app) {
        return log_failure(A::load(source, app));
    }

private:
    template <class F>
    static task_runtime::Future<Output> log_failure(F inner) {
        Output output = co_await inner;
        if (!output && log::enabled(log::Level::Error))
            log::error(log::ASSET_CACHE, "Failed to load asset: {}", asset_error_debug(output.error()));
        co_return std::move(output);
    }
};

// ---- Cache entries ----

// Pending: the views waiting for the value, each once. Done: the value, kept for good.
template <class T>
struct CachedLoadState {
    struct Pending {
        std::vector<EntityId> waiting;
    };
    std::variant<Pending, T> value;

    bool is_pending() const noexcept { return value.index() == 0; }
};

// One load: the main-thread task that publishes the output when the background load ends,
// and the state the readers share with it.
template <class T>
class CachedLoad {
public:
    using State = BorrowCell<CachedLoadState<T>>;

    // Starts the load on the App's background executor at the default priority and the
    // publisher on its main thread.
    template <task_runtime::Pollable F>
    requires std::same_as<task_runtime::output_of<F>, T>
    static CachedLoad make(F load, App& app);

    // The value when it has arrived; otherwise `view` joins the views that are told when it
    // arrives, and none is answered.
    std::optional<T> read(EntityId view);
    // A load that has already arrived: nothing runs, every read answers `output`.
    static CachedLoad ready(T output) {
        return CachedLoad(std::nullopt, std::make_shared<State>(
                                            CachedLoadState<T>{std::variant<typename CachedLoadState<T>::Pending, T>(
                                                std::in_place_index<1>, std::move(output))}));
    }
    bool is_done() const { return !state_->borrow()->is_pending(); }
    const std::shared_ptr<State>& state() const noexcept { return state_; }

private:
    CachedLoad(std::optional<task_runtime::Task<void>> task, std::shared_ptr<State> state)
        : task_(std::move(task)), state_(std::move(state)) {}

    static task_runtime::Future<void> publish(task_runtime::Task<T> load, std::weak_ptr<State> state, AsyncApp cx);

    std::optional<task_runtime::Task<void>> task_;  // dropping it would cancel the load; none once arrived
    std::shared_ptr<State> state_;
};

// The cache map of one App.
class AssetCache {
public:
    AssetCache() = default;
    AssetCache(const AssetCache&) = delete;
    AssetCache& operator=(const AssetCache&) = delete;

    // The entry for (A, source), created with its load started when there is none.
    template <Asset A>
    CachedLoad<typename A::Output>& entry(const typename A::Source& source, App& app);
    // Stores `output` as the arrived value of (A, source), so that the first frame that asks
    // has it; an entry already there (loading or loaded) is kept and `output` dropped.
    template <Asset A>
    void insert_loaded(const typename A::Source& source, typename A::Output output);

    // Number of entries, for tests and diagnostics.
    std::size_t size() const noexcept { return size_; }

private:
    struct Key {
        TypeId asset_type;
        std::uint64_t source_hash;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept {
            Hasher hasher;
            hasher.write_usize(key.asset_type.hash());
            hasher.write_u64(key.source_hash);
            return hasher.finish();
        }
    };
    struct AnyEntry {
        virtual ~AnyEntry() = default;
    };
    template <class A>
    struct Entry final : AnyEntry {
        Entry(typename A::Source entry_source, CachedLoad<typename A::Output> entry_load)
            : source(std::move(entry_source)), load(std::move(entry_load)) {}
        typename A::Source source;
        CachedLoad<typename A::Output> load;
    };

    template <Asset A>
    Entry<A>* find(const Key& key, const typename A::Source& source);

    // Sources whose hashes collide share a bucket and are told apart by comparison.
    std::unordered_map<Key, std::vector<std::unique_ptr<AnyEntry>>, KeyHash> entries_;
    std::size_t size_ = 0;
};

// The App's entry for (A, source); see AssetCache::entry.
template <Asset A>
CachedLoad<typename A::Output>& asset_entry(App& app, const typename A::Source& source) {
    typename detail::DependentOn<A, App>::type& owner = app;
    return owner.asset_cache().template entry<A>(source, app);
}

// ---- Template members ----

template <class T>
template <task_runtime::Pollable F>
requires std::same_as<task_runtime::output_of<F>, T> CachedLoad<T> CachedLoad<T>::make(F load, App& app) {
    auto state = std::make_shared<State>(CachedLoadState<T>{typename CachedLoadState<T>::Pending{}});
    typename detail::DependentOn<F, App>::type& owner = app;
    task_runtime::Task<T> background = owner.background_executor().spawn(std::move(load));
    task_runtime::Task<void> publisher =
        owner.spawn([background = std::move(background), weak = std::weak_ptr<State>(state)](AsyncApp& cx) mutable {
            return publish(std::move(background), std::move(weak), cx);
        });
    return CachedLoad(std::move(publisher), std::move(state));
}

template <class T>
task_runtime::Future<void> CachedLoad<T>::publish(task_runtime::Task<T> load, std::weak_ptr<State> weak, AsyncApp cx) {
    T output = co_await load;
    std::shared_ptr<State> state = weak.lock();
    if (!state)
        co_return;  // the entry is gone: nobody is left to read the output
    std::vector<EntityId> waiting;
    {
        typename State::RefMut borrowed = state->borrow_mut();
        auto* pending = std::get_if<0>(&borrowed->value);
        if (pending == nullptr)
            fatal("internal error: entered unreachable code: a cached load completes only once");
        waiting = std::move(pending->waiting);
        borrowed->value.template emplace<1>(std::move(output));
    }
    cx.update([&](typename detail::DependentOn<T, App>::type& app) {
        for (EntityId view : waiting)
            app.notify(view);
    });
}

template <class T>
std::optional<T> CachedLoad<T>::read(EntityId view) {
    typename State::RefMut borrowed = state_->borrow_mut();
    if (auto* pending = std::get_if<0>(&borrowed->value)) {
        if (std::find(pending->waiting.begin(), pending->waiting.end(), view) == pending->waiting.end())
            pending->waiting.push_back(view);
        return std::nullopt;
    }
    return std::get<1>(borrowed->value);
}

template <Asset A>
AssetCache::Entry<A>* AssetCache::find(const Key& key, const typename A::Source& source) {
    auto bucket = entries_.find(key);
    if (bucket == entries_.end())
        return nullptr;
    for (const std::unique_ptr<AnyEntry>& any : bucket->second) {
        auto* entry = dynamic_cast<Entry<A>*>(any.get());
        if (entry == nullptr)
            fatal("asset cache entries are keyed by their asset type");
        if (asset_source_eq(entry->source, source))
            return entry;
    }
    return nullptr;
}

template <Asset A>
CachedLoad<typename A::Output>& AssetCache::entry(const typename A::Source& source, App& app) {
    const Key key{TypeId::of<A>(), static_cast<std::uint64_t>(asset_source_hash(source))};
    if (find<A>(key, source) == nullptr) {
        auto load = A::load(source, app);
        auto cached = CachedLoad<typename A::Output>::make(std::move(load), app);
        entries_[key].push_back(std::make_unique<Entry<A>>(source, std::move(cached)));
        ++size_;
    }
    Entry<A>* entry = find<A>(key, source);
    if (entry == nullptr)
        fatal("asset cache entries are keyed by their asset type");
    return entry->load;
}

template <Asset A>
void AssetCache::insert_loaded(const typename A::Source& source, typename A::Output output) {
    const Key key{TypeId::of<A>(), static_cast<std::uint64_t>(asset_source_hash(source))};
    if (find<A>(key, source) != nullptr)
        return;
    entries_[key].push_back(
        std::make_unique<Entry<A>>(source, CachedLoad<typename A::Output>::ready(std::move(output))));
    ++size_;
}

}  // namespace lumo
