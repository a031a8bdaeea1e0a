// The SVG renderer: twice the requested scale, the 8192 clamp with one warning a side, straight
// B, G, R, A with the renderer's rounding, bundled-font warnings at the first text, the bundled
// fonts' private files, and the character helpers.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <fmt/format.h>
#include <fontconfig/fontconfig.h>

#include "elements/image_fixtures.hpp"
#include "lumo/runtime/asset_cache.hpp"
#include "lumo/runtime/svg_renderer.hpp"
#include "lumo_test/log_capture.hpp"

namespace lumo {
namespace {

namespace fx = image_fixtures;
constexpr std::string_view TARGET = "lumo::svg_renderer";

TEST(SvgRenderer, RendersAtTwiceTheScaleAndUnpremultiplies) {
    SvgRenderer renderer(std::make_shared<EmptyAssetSource>());
    auto image = renderer.render_single_frame(fx::svg(100, 50), 1.0f);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ((*image)->scale_factor(), 2.0f);
    const ImageFrame& frame = (*image)->frame(0);
    EXPECT_EQ(frame.width, 200u);
    EXPECT_EQ(frame.height, 100u);
    // Half-transparent red: straight B, G, R, A.
    EXPECT_EQ(frame.pixels[0], 0);
    EXPECT_EQ(frame.pixels[1], 0);
    EXPECT_GE(frame.pixels[2], 254);
    EXPECT_NEAR(frame.pixels[3], 128, 1);
}

TEST(SvgRenderer, LargeDocumentsAreClampedWithOneWarningPerSide) {
    lumo_test::LogCapture logs;
    SvgRenderer renderer(std::make_shared<EmptyAssetSource>());
    auto image = renderer.render_single_frame(fx::svg(6000, 3000), 1.0f);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ((*image)->frame(0).width, 8192u);
    EXPECT_EQ((*image)->frame(0).height, 4096u);
    EXPECT_EQ(logs.messages(TARGET),
              std::vector<std::string>{"Attempted to render pixmap where width (12000) > MAX_SIZE (8192)"});
}

TEST(SvgRenderer, ClampTableKeepsTheAspectRatio) {
    lumo_test::LogCapture logs;
    struct Case {
        float w, h, scale, out_w, out_h;
        std::size_t warnings;
    };
    const Case cases[] = {
        {100, 50, 2, 200, 100, 0},
        {6000, 3000, 2, 8192, 4096, 1},
        {3000, 6000, 2, 4096, 8192, 1},
        {9000, 9000, 1, 8192, 8192, 2},
    };
    std::size_t expected_warnings = 0;
    for (const Case& c : cases) {
        RasterSize size = clamp_raster_size(c.w, c.h, c.scale);
        EXPECT_EQ(size.width, c.out_w);
        EXPECT_EQ(size.height, c.out_h);
        expected_warnings += c.warnings;
        EXPECT_EQ(logs.messages(TARGET).size(), expected_warnings);
    }
}

TEST(SvgRenderer, ZeroSizedAndMalformedDocumentsFail) {
    SvgRenderer renderer(std::make_shared<EmptyAssetSource>());
    // -0 once made an infinite raster side and an undefined conversion to a pixel count: the
    // size guard refuses it before any raster size is worked out (past the guard, the raster
    // size check would refuse it with another message).
    for (auto [width, height] : {std::pair{0.0, 10.0}, std::pair{-0.0, 256.0}, std::pair{10.0, -0.0}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        auto empty = renderer.render_single_frame(fx::svg(width, height), 1.0f);
        ASSERT_FALSE(empty);
        EXPECT_EQ(empty.error().kind, SvgError::Kind::InvalidSize);
        EXPECT_EQ(empty.error().message, "invalid size");
    }
    const std::string garbage = "not a document";
    auto bad = renderer.render_single_frame(
        std::span(reinterpret_cast<const std::uint8_t*>(garbage.data()), garbage.size()), 1.0f);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, SvgError::Kind::Parse);
}

TEST(SvgRenderer, UnpremultiplicationRoundsAsTheRendererDoes) {
    struct Case {
        std::array<std::uint8_t, 4> in, out;
    };
    const Case cases[] = {
        {{0, 0, 128, 128}, {0, 0, 254, 128}},    // 128 / (128 / 255) falls just below 255
        {{10, 20, 30, 255}, {10, 20, 30, 255}},  // opaque: unchanged
        {{7, 7, 7, 0}, {7, 7, 7, 0}},            // transparent: left alone
        {{64, 32, 0, 64}, {254, 127, 0, 64}},
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, 4> pixel = c.in;
        unpremultiply_in_place(pixel);
        EXPECT_EQ(pixel, c.out);
    }
}

TEST(SvgRenderer, MissingBundledFontsAreReportedOnceAtTheFirstText) {
    lumo_test::LogCapture logs;
    SvgRenderer renderer(std::make_shared<EmptyAssetSource>());
    ASSERT_TRUE(renderer.render_single_frame(fx::svg(10, 10), 1.0f));
    EXPECT_TRUE(logs.messages(TARGET).empty());
    SvgRenderer clone = renderer;
    ASSERT_TRUE(clone.render_single_frame(fx::svg(20, 10, true), 1.0f));
    ASSERT_TRUE(renderer.render_single_frame(fx::svg(20, 10, true), 1.0f));
    EXPECT_EQ(logs.messages(TARGET),
              (std::vector<std::string>{"Bundled font not found: fonts/ibm-plex-sans/IBMPlexSans-Regular.ttf",
                                        "Bundled font not found: fonts/lilex/Lilex-Regular.ttf"}));
}

// One bundled font present (a system font's bytes under the first path), the other missing.
class OneFontAssets final : public AssetSource {
public:
    explicit OneFontAssets(std::vector<std::uint8_t> font) : font_(std::move(font)) {}
    Result<std::optional<std::vector<std::uint8_t>>> load(std::string_view path) override {
        if (path == BUNDLED_FONT_PATHS[0])
            return font_;
        if (path == BUNDLED_FONT_PATHS[1])
            return fail("disk on fire");
        return std::nullopt;
    }
    Result<std::vector<SharedText>> list(std::string_view) override { return std::vector<SharedText>(); }

private:
    std::vector<std::uint8_t> font_;
};

// The font a test bundles, none when the system has no file of it.
std::vector<std::uint8_t> font_to_bundle() {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SvgRenderer, BundledFontsAreAddedAndFailuresWarned) {
    std::vector<std::uint8_t> font = font_to_bundle();
    if (font.empty())
        GTEST_SKIP() << "no font file to bundle";
    lumo_test::LogCapture logs;
    SvgRenderer renderer(std::make_shared<OneFontAssets>(std::move(font)));
    ASSERT_TRUE(renderer.render_single_frame(fx::svg(20, 10, true), 1.0f));
    EXPECT_EQ(logs.messages(TARGET),
              std::vector<std::string>{"Failed to load bundled font fonts/lilex/Lilex-Regular.ttf: disk on fire"});
}

// The bytes of every file fontconfig holds as an application font.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> application_font_files() {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    FcFontSet* set = FcConfigGetFonts(nullptr, FcSetApplication);
    for (int i = 0; set != nullptr && i < set->nfont; ++i) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch)
            continue;
        std::ifstream in(reinterpret_cast<const char*>(file), std::ios::binary);
        files.emplace_back(reinterpret_cast<const char*>(file),
                           std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
    }
    return files;
}

// A temporary folder for a test's children: each runs the test again from its start, and finds
// the folder its parent made through `variable`.
struct ChildrensTemporary {
    std::filesystem::path path;
    bool parent = false;  // this process made it

    ChildrensTemporary(const char* variable, std::string_view name) {
        const char* given = std::getenv(variable);
        parent = given == nullptr;
        path = !parent ? std::filesystem::path(given)
                       : std::filesystem::temp_directory_path() / fmt::format("{}-{}", name, ::getpid());
        if (parent) {
            std::filesystem::remove_all(path);
            std::filesystem::create_directories(path);
            ::setenv(variable, path.c_str(), 1);
        }
    }
};

// What a child does first: the font bundled, `temporary` its temporary folder.
void load_font_in(const std::filesystem::path& temporary, const std::vector<std::uint8_t>& font) {
    ::setenv("TMPDIR", temporary.c_str(), 1);
    OneFontAssets assets(font);
    load_bundled_fonts(assets);
}

// In a fresh child (the folder is made once per process), which exits: the font loaded with
// `temporary` as its temporary folder, sweeping the folders of ended processes there.
void load_font_in_a_child(const std::filesystem::path& temporary, const std::vector<std::uint8_t>& font) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            load_font_in(temporary, font);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

// In a child of its own (a fresh process: the folder is made once per process, and its exit is
// the point): the bundled font reaches fontconfig as a file of a private folder of the temporary
// folder holding its bytes, and the folder is gone once the child has exited.
TEST(SvgRenderer, BundledFontsReachFontconfigFromAPrivateFileRemovedAtExit) {
    const std::vector<std::uint8_t> font = font_to_bundle();
    if (font.empty())
        GTEST_SKIP() << "no font file to bundle";
    constexpr const char* FOLDER_VARIABLE = "LUMO_TEST_FONTS_TMPDIR";
    const std::filesystem::path temporary = ChildrensTemporary(FOLDER_VARIABLE, "svg-fonts").path;
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            load_font_in(temporary, font);
            int found = 0;
            for (const auto& [file, bytes] : application_font_files()) {
                const std::filesystem::path folder = std::filesystem::path(file).parent_path();
                const auto mode = std::filesystem::status(folder).permissions();
                if (folder.parent_path() == temporary && bytes == font && mode == std::filesystem::perms::owner_all)
                    ++found;
                else
                    std::fprintf(stderr, "unexpected application font %s\n", file.c_str());
            }
            std::exit(found == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
    ::unsetenv(FOLDER_VARIABLE);
    EXPECT_TRUE(std::filesystem::is_empty(temporary)) << "the private folder outlived the process";
    std::filesystem::remove_all(temporary);
}

// A process ended by a signal leaves its font folder (its exit never runs); the next process
// that makes one removes it. What is not an ended process's folder of ours stays: the folder of
// a live process (this one), and a link named as the ended process's folder, neither followed
// nor removed.
TEST(SvgRenderer, AFontFolderLeftByAKilledProcessIsRemovedByTheNext) {
    const std::vector<std::uint8_t> font = font_to_bundle();
    if (font.empty())
        GTEST_SKIP() << "no font file to bundle";
    // Only the parent plants and checks.
    constexpr const char* FOLDER_VARIABLE = "LUMO_TEST_STALE_FONTS_TMPDIR";
    const ChildrensTemporary children(FOLDER_VARIABLE, "svg-stale-fonts");
    const std::filesystem::path& temporary = children.path;
    const bool parent = children.parent;
    auto names = [&] {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(temporary))
            found.insert(entry.path().filename().string());
        return found;
    };
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            load_font_in(temporary, font);
            ::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    std::string ended, live, link;
    if (parent) {
        const std::set<std::string> left = names();
        ASSERT_EQ(left.size(), 1u) << "the killed process left no folder";
        ended = *left.begin();
        const std::string ended_pid = ended.substr(0, ended.rfind('-'));  // "lumo-fonts-<pid>"
        live = fmt::format("lumo-fonts-{}-live", ::getpid());
        link = ended_pid + "-link";
        std::filesystem::create_directory(temporary / live);
        std::filesystem::create_directory(temporary / "kept");
        std::ofstream(temporary / "kept" / "file") << "x";
        std::filesystem::create_directory_symlink(temporary / "kept", temporary / link);
    }
    load_font_in_a_child(temporary, font);
    GTEST_FLAG_SET(death_test_style, style);
    ::unsetenv(FOLDER_VARIABLE);
    EXPECT_EQ(names(), (std::set<std::string>{"kept", live, link})) << ended << " should be gone";
    EXPECT_TRUE(std::filesystem::exists(temporary / "kept" / "file"));
    std::filesystem::remove_all(temporary);
}

// An ended process's folder that another user owns is that user's to remove, though it bears
// the name of one of ours: it stays, while ours of the same process goes. Only root can hand a
// folder to another user.
TEST(SvgRenderer, AnEndedProcesssFontFolderOfAnotherUserStays) {
    const std::vector<std::uint8_t> font = font_to_bundle();
    if (font.empty())
        GTEST_SKIP() << "no font file to bundle";
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: no folder can be handed to another user";
    constexpr const char* FOLDER_VARIABLE = "LUMO_TEST_FOREIGN_FONTS_TMPDIR";
    const ChildrensTemporary children(FOLDER_VARIABLE, "svg-foreign-fonts");
    const std::filesystem::path& temporary = children.path;
    constexpr uid_t OTHER_USER = 65534;  // nobody
    std::string own, other;
    if (children.parent) {
        // A process that has ended: its number is free.
        const pid_t ended = ::fork();
        if (ended == 0)
            ::_exit(0);
        ASSERT_GT(ended, 0);
        ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
        own = fmt::format("lumo-fonts-{}-own", ended);
        other = fmt::format("lumo-fonts-{}-other", ended);
        std::filesystem::create_directory(temporary / own);
        std::filesystem::create_directory(temporary / other);
        ASSERT_EQ(::chown((temporary / other).c_str(), OTHER_USER, static_cast<gid_t>(-1)), 0);
    }
    load_font_in_a_child(temporary, font);
    ::unsetenv(FOLDER_VARIABLE);
    EXPECT_FALSE(std::filesystem::exists(temporary / own)) << own << " should be gone";
    EXPECT_TRUE(std::filesystem::exists(temporary / other)) << other << " should stay";
    std::filesystem::remove_all(temporary);
}

// The family names the configuration tries for `family`, its own substitutions applied.
std::vector<std::string> substituted(FcConfig* config, const char* family) {
    FcPattern* pattern = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, family, nullptr);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    std::vector<std::string> names;
    FcChar8* name = nullptr;
    for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &name) == FcResultMatch; ++i)
        names.emplace_back(reinterpret_cast<const char*>(name));
    FcPatternDestroy(pattern);
    return names;
}

TEST(SvgRenderer, GenericFamiliesWithoutAFaceNameTheBundledFonts) {
    const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::ifstream(font))
        GTEST_SKIP() << "no font file";
    // One face and one alias that reaches it: monospace resolves, the other families do not.
    FcConfig* config = FcConfigCreate();
    ASSERT_TRUE(FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(font)));
    ASSERT_TRUE(FcConfigParseAndLoadFromMemory(
        config,
        reinterpret_cast<const FcChar8*>(R"(<?xml version="1.0"?><fontconfig><alias><family>monospace</family>)"
                                         R"(<prefer><family>DejaVu Sans</family></prefer></alias></fontconfig>)"),
        FcFalse));
    fix_generic_font_families(config);
    for (const GenericFamily& row : GENERIC_FAMILY_FALLBACKS) {
        SCOPED_TRACE(row.generic);
        std::vector<std::string> names = substituted(config, std::string(row.generic).c_str());
        bool named = std::find(names.begin(), names.end(), row.name) != names.end();
        EXPECT_EQ(named, row.generic != "monospace");
    }
    FcConfigDestroy(config);
}

TEST(SvgCharacters, EmojiPresentation) {
    EXPECT_TRUE(is_emoji_presentation(U'\U0001F600'));
    EXPECT_TRUE(is_emoji_presentation(U'\u231A'));
    EXPECT_FALSE(is_emoji_presentation(U'A'));
    EXPECT_FALSE(is_emoji_presentation(U'\u2764'));  // an emoji, but text by default
}

TEST(SvgCharacters, FontHasCharReadsTheCharacterMap) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcChar8* file = nullptr;
    std::string path;
    if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
        path = reinterpret_cast<const char*>(file);
    if (match != nullptr)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    if (path.empty())
        GTEST_SKIP() << "no system font";
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(font_has_char(data, 0, U'A'));
    EXPECT_FALSE(font_has_char(data, 0, U'\U000F0000'));  // private use plane
    const std::vector<std::uint8_t> garbage(64, 7);
    EXPECT_FALSE(font_has_char(garbage, 0, U'A'));
}

}  // namespace
}  // namespace lumo
