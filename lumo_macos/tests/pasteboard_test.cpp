// The clipboard on the stand-in's pasteboards: what other programs put there reads as the
// entry rules say, text metadata survives only while the text keeps its hash, and writing
// follows the rules by the number of entries.
#include "lumo_macos/pasteboard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "macos_services/testing/pasteboard.hpp"

namespace {

using lumo::ClipboardEntry;
using lumo::ClipboardItem;
using lumo::ClipboardString;
using lumo::Image;
using lumo::ImageFormat;
using lumo_macos::Pasteboard;
using macos_services::testing::FIND_PASTEBOARD;
using macos_services::testing::GENERAL_PASTEBOARD;
using macos_services::testing::pasteboard_data;
using macos_services::testing::pasteboard_types;
using macos_services::testing::put_pasteboard_data;
using macos_services::testing::put_pasteboard_file_names;

// Type name of the UTF-8 plain text that the text entry is read from and written to.
constexpr const char* TEXT = "public.utf8-plain-text";

// The text's bytes as they are, with no terminator.
std::vector<std::uint8_t> text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The 64-bit text hash as 8 bytes, most significant first. Shift 56 takes the top byte and shift 0
// the lowest, so 0x0102030405060708 becomes {1, 2, 3, 4, 5, 6, 7, 8}, the form stored under
// "ivk-text-hash".
std::vector<std::uint8_t> big_endian_hash(std::string_view text) {
    std::uint64_t hash = ClipboardString::text_hash(text);
    std::vector<std::uint8_t> out;
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(hash >> shift));
    return out;
}

// An item holding one string entry, with metadata only when it is given.
ClipboardItem text_item(std::string text, std::optional<std::string> metadata = std::nullopt) {
    ClipboardItem item;
    item.entries.push_back({ClipboardString{std::move(text), std::move(metadata)}});
    return item;
}

// Pasteboards are emptied before and after each test; general_ is the general pasteboard wrapper.
class PasteboardTest : public ::testing::Test {
protected:
    void SetUp() override { macos_services::testing::clear_pasteboards(); }
    void TearDown() override { macos_services::testing::clear_pasteboards(); }
    Pasteboard general_ = Pasteboard::general();
};

// Only the text type is present, so the entry reads back with no metadata.
TEST_F(PasteboardTest, ForeignTextHasNoMetadata) {
    put_pasteboard_data(GENERAL_PASTEBOARD, TEXT, text_bytes("from elsewhere"));
    EXPECT_EQ(general_.read(), text_item("from elsewhere"));
}

TEST_F(PasteboardTest, MetadataIsKeptOnlyWhileTheTextHasTheStoredHash) {
    general_.write(text_item("copied", "{\"kind\":1}"));
    // Writing text with metadata also stores the text's 8-byte hash beside it.
    EXPECT_EQ(pasteboard_data(GENERAL_PASTEBOARD, "ivk-text-hash"), big_endian_hash("copied"));
    EXPECT_EQ(general_.read(), text_item("copied", "{\"kind\":1}"));

    // Another program changes the text but leaves the other types.
    put_pasteboard_data(GENERAL_PASTEBOARD, TEXT, text_bytes("changed"));
    // The stored hash no longer matches "changed", so the metadata is dropped and the text alone
    // is read.
    EXPECT_EQ(general_.read(), text_item("changed"));
}

TEST_F(PasteboardTest, AMalformedHashOrMetadataDropsOnlyTheMetadata) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> hash;
        std::vector<std::uint8_t> metadata;
    };
    std::vector<std::uint8_t> hash = big_endian_hash("text");
    // The same hash one byte short, and the same hash one zero byte longer, so only the length is
    // wrong.
    std::vector<std::uint8_t> seven(hash.begin(), hash.end() - 1);
    std::vector<std::uint8_t> nine = hash;
    nine.push_back(0);
    const Case cases[] = {
        {"7-byte hash", seven, text_bytes("m")},
        {"9-byte hash", nine, text_bytes("m")},
        {"invalid UTF-8 metadata", hash, {0xC3, 0x28}},
    };
    for (const auto& c : cases) {
        // Each case starts from empty pasteboards so no type left by the previous case is read.
        macos_services::testing::clear_pasteboards();
        put_pasteboard_data(GENERAL_PASTEBOARD, TEXT, text_bytes("text"));
        put_pasteboard_data(GENERAL_PASTEBOARD, "ivk-text-hash", c.hash);
        put_pasteboard_data(GENERAL_PASTEBOARD, "ivk-metadata", c.metadata);
        // In every case the text survives and only the metadata is lost.
        EXPECT_EQ(general_.read(), text_item("text")) << c.name;
    }
}

// The invalid byte is replaced in the text that is read, and the stored hash is of that replaced
// text, so it matches and the metadata is kept.
TEST_F(PasteboardTest, InvalidTextIsReplacedAndHashedAsReplaced) {
    std::string replaced =
        "a\xEF\xBF\xBD"
        "b";
    put_pasteboard_data(GENERAL_PASTEBOARD, TEXT, {'a', 0xFF, 'b'});
    put_pasteboard_data(GENERAL_PASTEBOARD, "ivk-text-hash", big_endian_hash(replaced));
    put_pasteboard_data(GENERAL_PASTEBOARD, "ivk-metadata", text_bytes("m"));
    EXPECT_EQ(general_.read(), text_item(replaced, "m"));
}

// File names read as one paths entry in their order, followed by the text as a second entry.
TEST_F(PasteboardTest, FilesReadAsPathsFollowedByTheText) {
    put_pasteboard_file_names(GENERAL_PASTEBOARD, {"/Users/ada/a.txt", "/Users/ada/b c.png"});
    put_pasteboard_data(GENERAL_PASTEBOARD, TEXT, text_bytes("a.txt"));
    lumo::ExternalPaths paths;
    paths.paths.push_back("/Users/ada/a.txt");
    paths.paths.push_back("/Users/ada/b c.png");
    ClipboardItem expected;
    expected.entries.push_back({paths});
    expected.entries.push_back({ClipboardString{"a.txt", std::nullopt}});
    EXPECT_EQ(general_.read(), expected);

    put_pasteboard_file_names(GENERAL_PASTEBOARD, {});
    EXPECT_EQ(general_.read(), text_item("a.txt")) << "an empty file list falls through to the text";
}

// Both images are present and PNG is taken. Once text is added the text alone is read, and the PBM
// bytes are ignored. Empty pasteboards read as nullopt.
TEST_F(PasteboardTest, PngWinsOverTiffAndTextOverImages) {
    put_pasteboard_data(GENERAL_PASTEBOARD, "public.tiff", {1, 2});
    put_pasteboard_data(GENERAL_PASTEBOARD, "public.png", {3, 4});
    ClipboardItem png;
    png.entries.push_back({Image::from_bytes(ImageFormat::Png, {3, 4})});
    EXPECT_EQ(general_.read(), png);

    put_pasteboard_data(GENERAL_PASTEBOARD, "public.pbm", {5});
    put_pasteboard_data(GENERAL_PASTEBOARD, TEXT, text_bytes("caption"));
    EXPECT_EQ(general_.read(), text_item("caption"));

    macos_services::testing::clear_pasteboards();
    EXPECT_EQ(general_.read(), std::nullopt);
}

// The string entries are joined in order, "ab" then "cd" giving "abcd", and the image entry adds
// nothing. The metadata is the first one present, here that of "cd". The types are written as
// text, then hash, then metadata.
TEST_F(PasteboardTest, SeveralEntriesWriteTheJoinedTextWithTheFirstMetadata) {
    ClipboardItem item;
    item.entries.push_back({ClipboardString{"ab", std::nullopt}});
    item.entries.push_back({Image::from_bytes(ImageFormat::Png, {1})});
    item.entries.push_back({ClipboardString{"cd", "of cd"}});
    general_.write(item);
    EXPECT_EQ(general_.read(), text_item("abcd", "of cd"));
    EXPECT_EQ(pasteboard_types(GENERAL_PASTEBOARD), (std::vector<std::string>{TEXT, "ivk-text-hash", "ivk-metadata"}));
}

TEST_F(PasteboardTest, WritingByEntryKind) {
    general_.write(text_item("with", "meta"));
    // Plain text replaces everything, so the hash and metadata of the earlier write are gone.
    general_.write(text_item("plain"));
    EXPECT_EQ(pasteboard_types(GENERAL_PASTEBOARD), std::vector<std::string>{TEXT})
        << "text without metadata leaves no old hash or metadata";

    ClipboardItem image;
    image.entries.push_back({Image::from_bytes(ImageFormat::Webp, {9, 8})});
    // A lone image is written under its own format's type alone.
    general_.write(image);
    EXPECT_EQ(pasteboard_types(GENERAL_PASTEBOARD), std::vector<std::string>{"org.webmproject.webp"});
    EXPECT_EQ(general_.read(), image);

    ClipboardItem paths;
    lumo::ExternalPaths external;
    external.paths.push_back("/tmp/x");
    paths.entries.push_back({external});
    general_.write(paths);
    // The image written before is still there, since nothing replaced it.
    EXPECT_EQ(general_.read(), image) << "a lone paths entry writes nothing";

    ClipboardItem paths_and_image = paths;
    paths_and_image.entries.push_back(image.entries.front());
    general_.write(paths_and_image);
    // Two entries with no string among them join to empty text, which is what is written.
    EXPECT_EQ(general_.read(), text_item(""));

    general_.write(ClipboardItem{});
    // An item with no entries empties the pasteboard.
    EXPECT_TRUE(pasteboard_types(GENERAL_PASTEBOARD).empty());
}

// Writes to the general pasteboard leave the find pasteboard's text as it was, and the reverse.
TEST_F(PasteboardTest, TheFindPasteboardIsApart) {
    Pasteboard find = Pasteboard::find();
    find.write(text_item("needle"));
    general_.write(text_item("copied"));
    EXPECT_EQ(find.read(), text_item("needle"));
    EXPECT_EQ(pasteboard_data(FIND_PASTEBOARD, TEXT), text_bytes("needle"));
    EXPECT_EQ(general_.read(), text_item("copied"));
}

}  // namespace
