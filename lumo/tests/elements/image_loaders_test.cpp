// The image assets: bytes from a file, an embedded asset or a URI, recognised and decoded; GIF
// and WebP frames; SVG as the fallback; every ImageCacheError with its text; the App's asset
// cache with these assets; Image identity.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "task_runtime/block.hpp"

#include "elements/image_fixtures.hpp"
#include "lumo/elements/image_loaders.hpp"
#include "lumo_test/log_capture.hpp"
#include "runtime/app_fixture.hpp"

namespace lumo {
namespace {

namespace fx = image_fixtures;

// Holds embedded assets in memory. A missing path yields an empty optional, not an error.
// std::less<> lets find take a string_view without building a string.
class MapAssets final : public AssetSource {
public:
    std::map<std::string, std::vector<std::uint8_t>, std::less<>> files;
    // Returns a copy of the stored bytes, so a test can change `files` later without affecting
    // earlier loads.
    Result<std::optional<std::vector<std::uint8_t>>> load(std::string_view path) override {
        auto found = files.find(path);
        if (found == files.end())
            return std::nullopt;
        return found->second;
    }
    Result<std::vector<SharedText>> list(std::string_view) override { return std::vector<SharedText>(); }
};

// Answers every request with one status and body.
class CannedHttpClient final : public HttpClient {
public:
    CannedHttpClient(std::uint16_t status, std::string body) : status_(status), body_(std::move(body)) {}
    task_runtime::Future<Result<HttpResponse>> send(HttpRequest) override { return answer(status_, body_); }
    std::optional<std::string> user_agent() const override { return std::nullopt; }

private:
    // A coroutine copies its by-value parameters into its frame, so the returned future owns its
    // status and body and does not depend on the client staying alive.
    static task_runtime::Future<Result<HttpResponse>> answer(std::uint16_t status, std::string body) {
        co_return HttpResponse{status, std::vector<std::uint8_t>(body.begin(), body.end())};
    }
    std::uint16_t status_;
    std::string body_;
};

class ImageLoaderTest : public ::testing::Test {
protected:
    // Each test process gets its own directory under the temporary path, named by pid. The
    // destructor deletes the directory with everything written into it.
    ImageLoaderTest() : dir_(std::filesystem::temp_directory_path() / ("lumo-images-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir_);
    }
    ~ImageLoaderTest() override { std::filesystem::remove_all(dir_); }

    Resource file(const std::string& name, const fx::Bytes& bytes) {
        std::ofstream(dir_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return Resource::path(dir_ / name);
    }
    // Runs the loader with the given HTTP client and the shared MapAssets, which serves both the
    // embedded assets and the SVG renderer. block_on waits for the future, so each call returns a
    // finished result. The default client is a NullHttpClient.
    ImageResult load(Resource source, std::shared_ptr<HttpClient> client = std::make_shared<NullHttpClient>()) {
        auto future = ImageAssetLoader::load_with(std::move(source), std::move(client), assets_, SvgRenderer(assets_));
        return task_runtime::block_on(future);
    }

    std::filesystem::path dir_;
    std::shared_ptr<MapAssets> assets_ = std::make_shared<MapAssets>();
};

TEST_F(ImageLoaderTest, PngFileGivesOneFrameInBlueGreenRedAlpha) {
    auto loaded = load(file("a.png", fx::png(3, 1, fx::pixels(3, 1, {1, 2, 3, 4}, {9, 9, 9, 255}))));
    ASSERT_TRUE(loaded) << loaded.error().debug_text();
    ASSERT_EQ((*loaded)->frame_count(), 1u);
    EXPECT_EQ((*loaded)->scale_factor(), 1.0f);
    const auto& p = (*loaded)->frame(0).pixels;
    // Pixel (0, 0) was given as R,G,B,A 1,2,3,4 and comes out as 3,2,1,4: red and blue swap and
    // alpha stays. The 9s fill the rest, so only the first pixel can match.
    EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), (std::array<int, 4>{3, 2, 1, 4}));
}

TEST_F(ImageLoaderTest, GifWithOneBrokenFrameOfThreeKeepsTwoAndLogsTheSkip) {
    lumo_test::LogCapture logs;
    // Frames are red, green and blue; the green one is `corrupt`, with a descriptor of width 0.
    Resource source = file("a.gif", fx::gif(4, 2, {{{255, 0, 0, 255}}, {{0, 255, 0, 255}, true}, {{0, 0, 255, 255}}}));
    auto loaded = load(source);
    ASSERT_TRUE(loaded) << loaded.error().debug_text();
    EXPECT_EQ((*loaded)->frame_count(), 2u);
    // Exactly one line is logged under the image target, and it names the resource, so one skipped
    // frame means one log line.
    auto lines = logs.messages("lumo::elements::img");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Skipping GIF frame in " + debug_string(source) + " due to decode error: "))
        << lines[0];
}

TEST_F(ImageLoaderTest, GifWhoseFramesAllFailIsAnOtherError) {
    Resource source = file("b.gif", fx::gif(4, 2, {{{255, 0, 0, 255}, true}, {{0, 255, 0, 255}, true}}));
    auto loaded = load(source);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), ImageCacheError::Kind::Other);
    // When every frame fails, the result is an error rather than an image with no frames, and the
    // message names the resource.
    EXPECT_EQ(loaded.error().message(), "GIF could not be decoded: all frames failed (" + debug_string(source) + ")");
}

TEST_F(ImageLoaderTest, AnimatedWebpGivesAllFramesHereAndOneThroughAnImage) {
    auto bytes = fx::animated_webp(
        2, 2,
        {fx::pixels(2, 2, {255, 0, 0, 255}, {255, 0, 0, 255}), fx::pixels(2, 2, {0, 255, 0, 255}, {0, 255, 0, 255}),
         fx::pixels(2, 2, {0, 0, 255, 255}, {0, 0, 255, 255}), fx::pixels(2, 2, {9, 9, 9, 255}, {9, 9, 9, 255})});
    auto loaded = load(file("a.webp", bytes));
    ASSERT_TRUE(loaded) << loaded.error().debug_text();
    EXPECT_EQ((*loaded)->frame_count(), 4u);
    // Decoding the same bytes as an Image keeps only one frame, whereas the loader above keeps all
    // four.
    auto still = image_to_image_data(Image::from_bytes(ImageFormat::Webp, bytes), SvgRenderer(assets_));
    ASSERT_TRUE(still) << still.error().full_text();
    EXPECT_EQ((*still)->frame_count(), 1u);
}

TEST_F(ImageLoaderTest, UnrecognisedBytesAreRenderedAsSvgAtScaleTwo) {
    assets_->files["icons/logo.svg"] = fx::svg(100, 50);
    auto loaded = load(Resource::embedded("icons/logo.svg"));
    ASSERT_TRUE(loaded) << loaded.error().debug_text();
    // An SVG of 100 x 50 is rendered at scale 2, giving 200 x 100 pixels.
    EXPECT_EQ((*loaded)->scale_factor(), 2.0f);
    EXPECT_EQ((*loaded)->frame(0).width, 200u);
    EXPECT_EQ((*loaded)->frame(0).height, 100u);

    assets_->files["notes.txt"] = {'h', 'e', 'l', 'l', 'o'};
    auto text = load(Resource::embedded("notes.txt"));
    ASSERT_FALSE(text);
    // Text that matches no image format still goes to the SVG fallback, and the failed parse
    // reports the Svg kind.
    EXPECT_EQ(text.error().kind(), ImageCacheError::Kind::Svg);
}

TEST_F(ImageLoaderTest, SourcesThatCannotBeReadFailWithTheirVariant) {
    auto missing = load(Resource::embedded("nope.png"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ImageCacheError::Kind::Asset);
    EXPECT_EQ(missing.error().message(), "Embedded resource not found: nope.png");

    auto absent = load(Resource::path(dir_ / "absent.png"));
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().kind(), ImageCacheError::Kind::Io);
    // A missing embedded asset is an Asset error with its own text, while a missing file keeps the
    // OS errno.
    EXPECT_EQ(absent.error().error()->os_error(), ENOENT);

    // A FIFO would block the read and /dev/zero never ends: only regular files are read.
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    // The loop covers a FIFO, a device file and a directory (dir_ itself). Each one fails with an
    // Io error before any read.
    for (const std::filesystem::path& path : {dir_ / "fifo", std::filesystem::path("/dev/zero"), dir_}) {
        auto special = load(Resource::path(path));
        ASSERT_FALSE(special) << path;
        EXPECT_EQ(special.error().kind(), ImageCacheError::Kind::Io);
        EXPECT_NE(special.error().message().find("not a regular file"), std::string::npos);
    }
}

TEST_F(ImageLoaderTest, BadStatusKeepsTheFirstLineOfTheBody) {
    const SharedUri uri{"https://example.test/a.png"};
    auto loaded = load(Resource::uri(uri), std::make_shared<CannedHttpClient>(404, "Not Found  \r\nmore text\n"));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), ImageCacheError::Kind::BadStatus);
    EXPECT_EQ(loaded.error().status(), 404);
    // Only the first line of the body is kept, and the trailing spaces and carriage return are
    // trimmed.
    EXPECT_EQ(loaded.error().text().view(), "Not Found");

    auto empty = load(Resource::uri(uri), std::make_shared<CannedHttpClient>(500, ""));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text().view(), "");

    auto ok =
        load(Resource::uri(uri), std::make_shared<CannedHttpClient>(
                                     200, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2\" height=\"2\"/>"));
    ASSERT_TRUE(ok) << ok.error().debug_text();
}

TEST(ImageBody, FirstLineIsDecodedLossilyAndTrimmed) {
    struct Case {
        std::string body, line;
    };
    const Case cases[] = {
        {"Not Found\r\nmore", "Not Found"}, {"", ""},         {"one line", "one line"}, {"tabs\t \n", "tabs"},
        {"\xff ok\n", "\xef\xbf\xbd ok"},   {"\nsecond", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(first_line_of_body(std::span(reinterpret_cast<const std::uint8_t*>(c.body.data()), c.body.size())),
                  c.line)
            << c.body;
}

TEST(ImageCacheErrorText, EveryVariantHasItsTextAndDebugForm) {
    struct Case {
        ImageCacheError error;
        std::string message, debug;
    };
    const Case cases[] = {
        {ImageCacheError::other(Error("No HttpClient available").context("loading image asset from \"u\"")),
         "loading image asset from \"u\": No HttpClient available",
         "Other(loading image asset from \"u\": No HttpClient available)"},
        {ImageCacheError::io(Error::from_errno(ENOENT, "/a.png")), "IO error: ", "Io("},
        {ImageCacheError::bad_status(SharedUri{"https://x/a.png"}, 404, "Not Found"),
         "unexpected http status for https://x/a.png: 404, body: Not Found",
         "BadStatus { uri: \"https://x/a.png\", status: 404, body: \"Not Found\" }"},
        {ImageCacheError::asset("Embedded resource not found: a"), "Embedded resource not found: a",
         "Asset(\"Embedded resource not found: a\")"},
        {ImageCacheError::image(Error("bad header").context("creating image decoder")),
         "decoding error: creating image decoder: bad header", "Image(creating image decoder: bad header)"},
        {ImageCacheError::svg(SvgError{SvgError::Kind::InvalidSize, "invalid size"}), "svg error: invalid size",
         "Svg(invalid size)"},
    };
    for (const Case& c : cases) {
        // Only prefixes are compared, because the Io text goes on with the OS's own message after
        // the colon.
        EXPECT_TRUE(c.error.message().starts_with(c.message)) << c.error.message();
        EXPECT_TRUE(c.error.debug_text().starts_with(c.debug)) << c.error.debug_text();
        ImageCacheError copy = c.error;  // clones share the payload
        // A copy returns the same payload as the original, since the two compare equal through
        // error().
        EXPECT_EQ(copy.error(), c.error.error());
    }
}

TEST(ImageIdentity, EqualBytesAreOneImageFormatAndBytesDecide) {
    const Image a = Image::from_bytes(ImageFormat::Png, {1, 2, 3});
    const Image b = Image::from_bytes(ImageFormat::Png, {1, 2, 3});
    const Image changed = Image::from_bytes(ImageFormat::Png, {1, 2, 4});
    const Image other_format = Image::from_bytes(ImageFormat::Gif, {1, 2, 3});
    EXPECT_EQ(a.id(), b.id());
    EXPECT_EQ(a, b);
    EXPECT_NE(a.id(), changed.id());
    EXPECT_NE(a, changed);
    // The id depends only on the bytes, while equality also compares the format. So a PNG and a
    // GIF with the same bytes share an id but are not equal.
    EXPECT_EQ(a.id(), other_format.id());
    EXPECT_NE(a, other_format);
}

TEST(RenderImageIds, EveryImageTakesTheNextId) {
    RenderImage first{SmallVec<ImageFrame, 1>{ImageFrame{}}};
    RenderImage second{SmallVec<ImageFrame, 1>{ImageFrame{}}};
    // Ids only grow, so a later image has a greater id. The default scale factor is 1.
    EXPECT_GT(second.id(), first.id());
    EXPECT_EQ(first.scale_factor(), 1.0f);
}

// ---- Through the App's asset cache ----

class ImageAssetCacheTest : public app_test::AppTest {
protected:
    // Calls release() and then runs the test dispatcher until it is parked, so queued asset loads
    // finish before the next read.
    void run_loads() {
        release();
        platform().test_dispatcher()->run_until_parked();
    }
};

TEST_F(ImageAssetCacheTest, UriFailsThroughTheAppsClientAndIsLoggedOnce) {
    lumo_test::LogCapture logs;
    const Resource source = Resource::uri(SharedUri{"https://example.test/a.png"});
    EntityId view = new_model().entity_id();
    // The first read starts the load and returns nothing because it is still pending. The second
    // read, after run_loads, holds the finished result.
    EXPECT_FALSE(asset_entry<AssetLogger<ImageAssetLoader>>(app(), source).read(view));
    run_loads();
    auto done = asset_entry<AssetLogger<ImageAssetLoader>>(app(), source).read(view);
    ASSERT_TRUE(done);
    ASSERT_FALSE(*done);
    EXPECT_EQ(done->error().kind(), ImageCacheError::Kind::Other);
    // The App has no HTTP client, so the URI load fails as an Other error whose context names the
    // URI.
    EXPECT_EQ(done->error().message(),
              "loading image asset from \"https://example.test/a.png\": No HttpClient available");
    // AssetLogger logs the failure exactly once, in its debug form, under the asset-cache target.
    EXPECT_EQ(logs.messages(log::ASSET_CACHE),
              std::vector<std::string>{"Failed to load asset: " + done->error().debug_text()});
}

TEST_F(ImageAssetCacheTest, ImageDecoderDecodesAnInMemoryImage) {
    auto image = std::make_shared<Image>(Image::from_bytes(ImageFormat::Svg, fx::svg(10, 5)));
    EntityId view = new_model().entity_id();
    EXPECT_FALSE(asset_entry<AssetLogger<ImageDecoder>>(app(), image).read(view));
    run_loads();
    auto done = asset_entry<AssetLogger<ImageDecoder>>(app(), image).read(view);
    ASSERT_TRUE(done && *done);
    // The 10 x 5 SVG decodes at scale 2, so the frame is 20 pixels wide.
    EXPECT_EQ((**done)->frame(0).width, 20u);
    EXPECT_EQ((**done)->scale_factor(), 2.0f);
}

}  // namespace
}  // namespace lumo
