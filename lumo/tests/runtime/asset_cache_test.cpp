// The App's asset cache: one background load per asset type and source, shared by every view
// that asks and announced to those that waited; failures cached and logged once; entries
// found by their source, never by a hash alone; the App's empty HTTP client and asset source.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "task_runtime/block.hpp"

#include "lumo/runtime/asset_cache.hpp"
#include "lumo_test/log_capture.hpp"
#include "runtime/app_fixture.hpp"

namespace lumo {
namespace {

using Text = std::shared_ptr<const std::string>;
using Loaded = Result<Text>;

// ready and failing return coroutines that finish at their first resumption with a shared
// immutable string or an error.
task_runtime::Future<Loaded> ready(std::string text) { co_return std::make_shared<const std::string>(std::move(text)); }
task_runtime::Future<Loaded> failing(Error error) { co_return std::unexpected(std::move(error)); }

// Loads a resource as its debug form, counting the loads it starts.
struct TextAsset {
    using Source = Resource;
    using Output = Loaded;
    // The counter is static and shared across tests, so the fixture's constructor resets it before
    // each one.
    static inline int loads = 0;
    // Yields the source's debug form, e.g. Path("/images/logo.png"), so a test can see which
    // source a value came from.
    static task_runtime::Future<Output> load(const Resource& source, App&) {
        ++loads;
        return ready(debug_string(source));
    }
};

// Every load fails as a decoder would.
struct BrokenAsset {
    using Source = Resource;
    using Output = Loaded;
    static inline int loads = 0;
    static task_runtime::Future<Output> load(const Resource&, App&) {
        ++loads;
        // The added context leads the error's full text: "decoding image: invalid PNG signature".
        return failing(Error("invalid PNG signature").context("decoding image"));
    }
};

// Reads a Uri through the App's HTTP client and an embedded name from the App's asset source.
struct FetchedAsset {
    using Source = Resource;
    using Output = Loaded;
    static task_runtime::Future<Output> load(const Resource& source, App& app) {
        // A Uri source goes to the App's HTTP client; any other source is read as an embedded
        // name, which this loader is only given besides uris.
        if (const SharedUri* uri = source.as_uri())
            return fetch(app.http_client(), uri->text.str());
        return embedded(app.asset_source(), source.as_embedded()->str());
    }
    // client and uri are taken by value, so the coroutine frame owns them while it is suspended at
    // co_await.
    static task_runtime::Future<Output> fetch(std::shared_ptr<HttpClient> client, std::string uri) {
        auto sending = client->send(HttpRequest{"GET", std::move(uri)});
        Result<HttpResponse> response = co_await sending;
        if (!response)
            co_return std::unexpected(std::move(response.error()));
        co_return std::make_shared<const std::string>(response->body.begin(), response->body.end());
    }
    // There are three outcomes: a source error is passed on, success with no bytes becomes a
    // not-found error naming the resource, and bytes become the text.
    static task_runtime::Future<Output> embedded(std::shared_ptr<AssetSource> assets, std::string name) {
        auto bytes = assets->load(name);
        if (!bytes)
            co_return std::unexpected(std::move(bytes.error()));
        if (!*bytes)
            co_return std::unexpected(Error(fmt::format("Embedded resource not found: {}", name)));
        co_return std::make_shared<const std::string>((*bytes)->begin(), (*bytes)->end());
    }
};

// Loads an image's bytes as text.
struct BytesAsset {
    using Source = std::shared_ptr<Image>;
    using Output = Loaded;
    static inline int loads = 0;
    // The source is the image itself, so its key comes from the image's hash of its bytes.
    static task_runtime::Future<Output> load(const Source& image, App&) {
        ++loads;
        return ready(std::string(image->bytes().begin(), image->bytes().end()));
    }
};

// Sources whose hashes all collide.
struct Colliding {
    int value = 0;
};
// Every value hashes alike, so only asset_source_eq can keep Colliding{41} and Colliding{42} in
// separate entries.
std::uint64_t asset_source_hash(const Colliding&) noexcept { return 42; }
bool asset_source_eq(const Colliding& a, const Colliding& b) noexcept { return a.value == b.value; }

struct CollidingAsset {
    using Source = Colliding;
    using Output = Loaded;
    static inline int loads = 0;
    static task_runtime::Future<Output> load(const Colliding& source, App&) {
        ++loads;
        return ready(std::to_string(source.value));
    }
};

// Tags arbitrary text bytes as PNG; tests only hash such an image or read its bytes back.
std::shared_ptr<Image> image(std::string bytes) {
    return std::make_shared<Image>(
        Image::from_bytes(ImageFormat::Png, std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
}

class AssetCacheTest : public app_test::AppTest {
protected:
    AssetCacheTest() {
        TextAsset::loads = 0;
        BrokenAsset::loads = 0;
        BytesAsset::loads = 0;
        CollidingAsset::loads = 0;
    }

    // Runs the background loads and the main-thread publishers.
    void run_loads() {
        // release() comes first because the publishers and loads must borrow the App themselves.
        // run_until_parked then runs queued background and main-thread work until nothing is left.
        release();
        platform().test_dispatcher()->run_until_parked();
    }

    // A view whose notifications are counted.
    struct CountedView {
        Entity<app_test::Model> entity;
        // The counter is shared with the observer lambda, so it stays valid when the view struct
        // is copied or returned.
        std::shared_ptr<int> notified = std::make_shared<int>(0);
        Subscription subscription;
        EntityId id() const { return entity.entity_id(); }
    };
    CountedView counted_view() {
        // Each view is a fresh model observed inside an update; the observer returns true to stay
        // registered, and it counts every notify of that entity.
        CountedView view{new_model(), std::make_shared<int>(0), Subscription()};
        app().update([&](App& app) {
            view.subscription = app.observe(view.id(), [notified = view.notified](App&) {
                ++*notified;
                return true;
            });
        });
        return view;
    }

    template <class A>
    std::optional<Loaded> read(const typename A::Source& source, EntityId view) {
        return asset_entry<A>(app(), source).read(view);
    }
};

// first and second ask while the load is pending and are each notified once; later asks after
// completion and is never notified.
TEST_F(AssetCacheTest, OneLoadIsSharedByEveryViewAndAnnouncedToThoseThatWaited) {
    CountedView first = counted_view();
    CountedView second = counted_view();
    CountedView later = counted_view();
    const Resource logo = Resource::path("/images/logo.png");

    // Two views in one frame, the first asking again in the next frame: one load, each view
    // waiting once.
    CachedLoad<Loaded>& entry = asset_entry<TextAsset>(app(), logo);
    EXPECT_FALSE(entry.read(first.id()).has_value());
    EXPECT_EQ(&asset_entry<TextAsset>(app(), Resource::path("/images/logo.png")), &entry);
    EXPECT_FALSE(read<TextAsset>(logo, second.id()).has_value());
    // first asks a second time while pending, but it is still counted as one waiter: one
    // notification below.
    EXPECT_FALSE(read<TextAsset>(logo, first.id()).has_value());
    EXPECT_EQ(TextAsset::loads, 1);
    EXPECT_FALSE(entry.is_done());

    run_loads();
    EXPECT_EQ(*first.notified, 1);
    EXPECT_EQ(*second.notified, 1);
    EXPECT_TRUE(entry.is_done());

    // Afterwards the stored value comes back at once; nobody is notified.
    std::optional<Loaded> value = read<TextAsset>(logo, later.id());
    ASSERT_TRUE(value && *value);
    // value is optional<Result<shared_ptr<string>>>, hence three dereferences to reach the text.
    EXPECT_EQ(***value, "Path(\"/images/logo.png\")");
    std::optional<Loaded> again = read<TextAsset>(logo, first.id());
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(again->value().get(), value->value().get());  // one shared value
    // Nothing is left to announce, so no counts change and no second load starts.
    run_loads();
    EXPECT_EQ(*first.notified, 1);
    EXPECT_EQ(*later.notified, 0);
    EXPECT_EQ(TextAsset::loads, 1);
    EXPECT_EQ(app().asset_cache().size(), 1u);
}

// The failure is stored as the entry's result, so later reads return the same error without a new
// load, and AssetLogger writes its line once however often it is read.
TEST_F(AssetCacheTest, AFailedLoadIsCachedAndLoggedOnce) {
    lumo_test::LogCapture log;
    CountedView view = counted_view();
    const Resource source = Resource::embedded("icons/missing.png");
    // The first read returns nullopt and registers the view; it is notified once when the failure
    // is published.
    EXPECT_FALSE(read<AssetLogger<BrokenAsset>>(source, view.id()).has_value());
    run_loads();
    EXPECT_EQ(*view.notified, 1);

    // Two further frames read the cached error and, as the final counts show, neither starts a
    // load nor adds a log line.
    for (int frame = 0; frame < 2; ++frame) {
        std::optional<Loaded> result = read<AssetLogger<BrokenAsset>>(source, view.id());
        ASSERT_TRUE(result);
        ASSERT_FALSE(*result);
        EXPECT_EQ(result->error().full_text(), "decoding image: invalid PNG signature");
    }
    run_loads();
    EXPECT_EQ(BrokenAsset::loads, 1);
    // The logged line is the error's full text after "Failed to load asset: ".
    EXPECT_EQ(log.messages(log::ASSET_CACHE),
              std::vector<std::string>{"Failed to load asset: decoding image: invalid PNG signature"});
    EXPECT_EQ(*view.notified, 1);
}

TEST_F(AssetCacheTest, ASuccessfulLoadIsNotLogged) {
    lumo_test::LogCapture log;
    // The entry is only requested here; the load runs in run_loads, and its successful result must
    // log nothing under ASSET_CACHE.
    asset_entry<AssetLogger<TextAsset>>(app(), Resource::embedded("ok.png"));
    run_loads();
    EXPECT_TRUE(log.messages(log::ASSET_CACHE).empty());
}

// Each case asks for two sources and states how many distinct entries, and so loads, they should
// give.
TEST_F(AssetCacheTest, EntriesAreFoundByTheirSource) {
    struct Case {
        const char* name;
        std::function<void(App&)> request_twice;  // every case asks for sources of its own
        int loads;
    };
    const Case cases[] = {
        // The variant is hashed before the text, and compared.
        {"a path and an embedded name with one text",
         [](App& app) {
             asset_entry<TextAsset>(app, Resource::path("one/x.png"));
             asset_entry<TextAsset>(app, Resource::embedded("one/x.png"));
         },
         2},
        {"a uri and an embedded name with one text",
         [](App& app) {
             asset_entry<TextAsset>(app, Resource::uri(SharedUri{"two/x.png"}));
             asset_entry<TextAsset>(app, Resource::embedded("two/x.png"));
         },
         2},
        // Paths are equal component by component.
        {"one path written twice",
         [](App& app) {
             asset_entry<TextAsset>(app, Resource::path("/three/b.png"));
             asset_entry<TextAsset>(app, Resource::path("/three//b.png"));
         },
         1},
        // Equal hashes do not make two sources one entry.
        {"two sources whose hashes collide",
         [](App& app) {
             asset_entry<CollidingAsset>(app, Colliding{41});
             asset_entry<CollidingAsset>(app, Colliding{42});
         },
         2},
        {"one colliding source asked twice",
         [](App& app) {
             asset_entry<CollidingAsset>(app, Colliding{51});
             asset_entry<CollidingAsset>(app, Colliding{51});
         },
         1},
        // An image is its id, a hash of its bytes.
        {"two images with the same bytes",
         [](App& app) {
             asset_entry<BytesAsset>(app, image("six"));
             asset_entry<BytesAsset>(app, image("six"));
         },
         1},
        {"two images with other bytes",
         [](App& app) {
             asset_entry<BytesAsset>(app, image("seven"));
             asset_entry<BytesAsset>(app, image("other seven"));
         },
         2},
        // The asset type is part of the key.
        {"one source for two asset types",
         [](App& app) {
             asset_entry<TextAsset>(app, Resource::embedded("eight"));
             asset_entry<AssetLogger<TextAsset>>(app, Resource::embedded("eight"));
         },
         2},
    };
    for (const Case& c : cases) {
        // Measured as differences because entries and counters accumulate across cases in the one
        // App.
        std::size_t entries_before = app().asset_cache().size();
        int loads_before = TextAsset::loads + BytesAsset::loads + CollidingAsset::loads;
        c.request_twice(app());
        EXPECT_EQ(app().asset_cache().size() - entries_before, static_cast<std::size_t>(c.loads)) << c.name;
        // Loads of all three counting types are summed, since a case may use any of them.
        EXPECT_EQ(TextAsset::loads + BytesAsset::loads + CollidingAsset::loads - loads_before, c.loads) << c.name;
    }
    // Queued work holds the dispatcher; let it finish.
    run_loads();
}

// Both sources hash alike, yet each entry keeps its own loaded value: "1" for Colliding{1} and "2"
// for Colliding{2}.
TEST_F(AssetCacheTest, CollidingSourcesKeepTheirOwnValues) {
    CountedView view = counted_view();
    asset_entry<CollidingAsset>(app(), Colliding{1});
    asset_entry<CollidingAsset>(app(), Colliding{2});
    run_loads();
    EXPECT_EQ(*read<CollidingAsset>(Colliding{1}, view.id())->value(), "1");
    EXPECT_EQ(*read<CollidingAsset>(Colliding{2}, view.id())->value(), "2");
}

// These pin the hash itself, not only entry lookup: equal sources hash equal, and different
// variants with the same text do not.
TEST_F(AssetCacheTest, ResourceHashesStartWithTheVariant) {
    EXPECT_NE(asset_source_hash(Resource::path("x")), asset_source_hash(Resource::embedded("x")));
    EXPECT_NE(asset_source_hash(Resource::uri(SharedUri{"x"})), asset_source_hash(Resource::embedded("x")));
    EXPECT_EQ(asset_source_hash(Resource::path("a/b")), asset_source_hash(Resource::path("a//b")));
    EXPECT_EQ(asset_source_hash(image("same")), asset_source_hash(image("same")));
}

TEST_F(AssetCacheTest, ResourceDebugForms) {
    EXPECT_EQ(debug_string(Resource::uri(SharedUri{"https://example.com/a.png"})),
              "Uri(\"https://example.com/a.png\")");
    // debug_string quotes the text and escapes its quotes, so "b" inside the path comes back as
    // \"b\".
    EXPECT_EQ(debug_string(Resource::path("/tmp/a \"b\".png")), "Path(\"/tmp/a \\\"b\\\".png\")");
    EXPECT_EQ(debug_string(Resource::embedded("icons/x.svg")), "Embedded(\"icons/x.svg\")");
}

// The App's defaults: NullHttpClient has no user agent and fails a send with an error;
// EmptyAssetSource answers load with success but no bytes and lists nothing.
TEST_F(AssetCacheTest, TheAppHasNoHttpClientAndNoAssets) {
    NullHttpClient client;
    EXPECT_EQ(client.user_agent(), std::nullopt);
    Result<HttpResponse> response = task_runtime::block_on(client.send(HttpRequest{"GET", "https://example.com"}));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), "No HttpClient available");

    EmptyAssetSource assets;
    auto loaded = assets.load("icons/x.svg");
    ASSERT_TRUE(loaded);
    // Success holding an empty optional, which FetchedAsset::embedded turns into its not-found
    // error.
    EXPECT_FALSE(loaded->has_value());
    EXPECT_EQ(assets.list("icons")->size(), 0u);

    // Loaders reach both through the App.
    CountedView view = counted_view();
    // Both loaders reach the App's default client and asset source, so both entries end as errors.
    asset_entry<FetchedAsset>(app(), Resource::uri(SharedUri{"https://example.com/a.png"}));
    asset_entry<FetchedAsset>(app(), Resource::embedded("icons/x.svg"));
    run_loads();
    auto fetched = read<FetchedAsset>(Resource::uri(SharedUri{"https://example.com/a.png"}), view.id());
    ASSERT_TRUE(fetched && !*fetched);
    // The client's error reaches the cache unchanged, with no context added.
    EXPECT_EQ(fetched->error().message(), "No HttpClient available");
    auto embedded = read<FetchedAsset>(Resource::embedded("icons/x.svg"), view.id());
    ASSERT_TRUE(embedded && !*embedded);
    EXPECT_EQ(embedded->error().message(), "Embedded resource not found: icons/x.svg");
}

// The view is gone before drop_app(), and the App takes its cache and the publisher with it;
// running the dispatcher afterwards therefore never completes the shared state.
TEST_F(AssetCacheTest, AnAppReleasedWhileALoadRunsCancelsIt) {
    std::shared_ptr<CachedLoad<Loaded>::State> state;
    {
        CountedView view = counted_view();
        EXPECT_FALSE(read<TextAsset>(Resource::embedded("slow.png"), view.id()).has_value());
        // state() hands out a shared pointer that outlives the entry, so the test can inspect it
        // after the App is gone.
        state = asset_entry<TextAsset>(app(), Resource::embedded("slow.png")).state();
    }
    drop_app();
    platform().test_dispatcher()->run_until_parked();
    // The publisher went with the App's cache: the load's state was never completed.
    EXPECT_TRUE(state->borrow()->is_pending());
}

}  // namespace
}  // namespace lumo
