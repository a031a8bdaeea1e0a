// The base every framework piece builds on: fatal stops, errors with context, shared texts,
// UTF-8 helpers and the logging facade.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "lumo/support/error.hpp"
#include "lumo/support/fatal.hpp"
#include "lumo/support/hash.hpp"
#include "lumo/support/log.hpp"
#include "lumo/support/shared_text.hpp"
#include "lumo/support/utf8.hpp"

namespace lumo {
namespace {

TEST(FatalDeathTest, WritesTheFixedMessageAndWhereToStandardError) {
    // The message must open the output, followed by a newline and an "at" line that names this
    // file and a line number.
    EXPECT_DEATH(fatal("must construct App on main thread"),
                 "^must construct App on main thread\n    at .*base_test.cpp:[0-9]+");
    // ensure(false, ...) dies like fatal with its message; the parentheses are escaped because the
    // pattern is a regular expression.
    EXPECT_DEATH(ensure(false, "Exceeded maximum (10) deferred depth"), "Exceeded maximum \\(10\\) deferred depth");
}

TEST(Error, ContextChainsFromOutermost) {
    // Each context() wraps the error built so far, so the last one added becomes the outermost.
    Error error = Error("invalid PNG signature").context("decoding image").context("loading icon");
    // message() gives only the outermost text. full_text() joins the whole chain with ": " from
    // outer to inner. Formatting with {} prints message() alone.
    EXPECT_EQ(error.message(), "loading icon");
    EXPECT_EQ(error.root_cause(), "invalid PNG signature");
    EXPECT_EQ(error.full_text(), "loading icon: decoding image: invalid PNG signature");
    EXPECT_EQ(error.chain(),
              (std::vector<std::string_view>{"loading icon", "decoding image", "invalid PNG signature"}));
    EXPECT_EQ(fmt::format("{}", error), "loading icon");
}

// The text given to the kind is what debug_text() returns for an error of that kind.
constexpr ErrorKind POPUP{"PopupNotSupportedError"};

TEST(Error, KindsAreRecognisedAndGiveTheDebugText) {
    Error error("popups are not supported on this platform", POPUP);
    EXPECT_TRUE(error.is(POPUP));
    EXPECT_EQ(error.debug_text(), "PopupNotSupportedError");
    EXPECT_EQ(error.message(), "popups are not supported on this platform");
    Error plain("boom");
    EXPECT_FALSE(plain.is(POPUP));
    // Without a kind, debug_text() falls back to the message.
    EXPECT_EQ(plain.debug_text(), "boom");
}

TEST(Error, ResultHelpers) {
    auto parse = [](int x) -> Result<int> {
        if (x < 0)
            return fail("negative: {}", x);
        return x * 2;
    };
    EXPECT_EQ(*parse(2), 4);
    // context() adds an outer message to a failure, while a success passes through with its value
    // unchanged.
    auto failed = context(parse(-1), "parsing the width");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full_text(), "parsing the width: negative: -1");
    EXPECT_EQ(*context(parse(1), "unused"), 2);

    // from_errno keeps the OS code apart from the message, and the message does not mention the
    // code.
    Error io = Error::from_errno(ENOENT, "opening asset");
    EXPECT_EQ(io.os_error(), ENOENT);
    EXPECT_EQ(io.message(), "opening asset");
}

TEST(SharedText, StaticAndSharedTextsBehaveAlike) {
    // A literal is held as static text and a built string is owned. They compare equal and hash
    // alike, so either can look up the other in a hashed container.
    SharedText literal = "lumo::app";
    EXPECT_TRUE(literal.is_static());
    SharedText owned(std::string("lumo::") + "app");
    EXPECT_FALSE(owned.is_static());
    EXPECT_EQ(literal, owned);
    EXPECT_EQ(std::hash<SharedText>{}(literal), std::hash<SharedText>{}(owned));
    EXPECT_EQ(owned, "lumo::app");
    EXPECT_EQ(owned, std::string_view("lumo::app"));
    EXPECT_LT(SharedText("a"), SharedText("b"));
    EXPECT_TRUE(SharedText().empty());
    // Even built from an owned std::string, an empty text reports itself static.
    EXPECT_TRUE(SharedText(std::string()).is_static());  // empty texts need no block
}

TEST(SharedText, CopiesShareOneBlockAndOutliveTheOriginal) {
    const char* data;
    SharedText copy;
    {
        SharedText original(std::string(100, 'x'));
        data = original.data();
        // The copy shares the original's buffer; moving hands the same buffer on and leaves the
        // source empty.
        copy = original;
        SharedText moved = std::move(original);
        EXPECT_EQ(moved.data(), data);
        EXPECT_TRUE(original.empty());
    }
    // The buffer outlives both the original and the moved-to text because the copy still holds it.
    EXPECT_EQ(copy.data(), data);
    EXPECT_EQ(copy.view(), std::string(100, 'x'));
    copy = copy;  // self-assignment keeps the text
    EXPECT_EQ(copy.size(), 100u);
}

TEST(SharedTextThreaded, CountsAreSafeAcrossThreads) {
    SharedText text(std::string("shared between threads"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([text] {
            for (int i = 0; i < 1000; ++i) {
                SharedText copy = text;
                ASSERT_EQ(copy, "shared between threads");
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(text, "shared between threads");
}

TEST(Utf8, BoundariesDecodeAndEncode) {
    std::string text = "aé€😀";  // 1, 2, 3 and 4 bytes
    EXPECT_TRUE(utf8::is_char_boundary(text, 0));
    EXPECT_TRUE(utf8::is_char_boundary(text, 1));
    // Byte offsets: a is 0, é is 1 to 2, € is 3 to 5 and the emoji is 6 to 9, so 2 lies inside é.
    EXPECT_FALSE(utf8::is_char_boundary(text, 2));
    EXPECT_TRUE(utf8::is_char_boundary(text, 3));
    EXPECT_TRUE(utf8::is_char_boundary(text, text.size()));
    // An offset past the end is not a boundary, while size() itself is one.
    EXPECT_FALSE(utf8::is_char_boundary(text, text.size() + 1));
    EXPECT_EQ(utf8::char_count(text), 4u);
    EXPECT_EQ(utf8::decode(text, 6).code_point, U'😀');
    EXPECT_EQ(utf8::decode(text, 6).length, 4u);
    // From offset 1, next_boundary skips both bytes of é to 3; previous_boundary from 6 goes back
    // to 3, the start of €.
    EXPECT_EQ(utf8::next_boundary(text, 1), 3u);
    EXPECT_EQ(utf8::previous_boundary(text, 6), 3u);
    std::string out;
    for (char32_t c : {U'a', U'é', U'€', U'😀'})
        utf8::encode(c, out);
    EXPECT_EQ(out, text);
    EXPECT_TRUE(utf8::is_valid(text));
    EXPECT_FALSE(utf8::is_valid("\xc3"));
    EXPECT_FALSE(utf8::is_valid("\xed\xa0\x80"));  // a surrogate
    // Malformed input decodes to the replacement character instead of failing.
    EXPECT_EQ(utf8::decode("\xc3(", 0).code_point, U'\ufffd');
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpace) {
    EXPECT_EQ(utf8::trim(" \t#fff\n"), "#fff");
    // Non-breaking, ideographic and em spaces are trimmed like ASCII ones, while the inner space
    // stays.
    EXPECT_EQ(utf8::trim("\u00a0\u3000x y\u2003"), "x y");
    // An all-whitespace string trims to empty.
    EXPECT_EQ(utf8::trim("   "), "");
}

TEST(Hasher, TextsAreDelimitedAndFloatsCanonical) {
    auto text_hash = [](std::initializer_list<std::string_view> parts) {
        Hasher h;
        for (auto part : parts)
            h.write_str(part);
        return h.finish();
    };
    // write_str delimits each part, so splitting the same characters differently changes the hash.
    EXPECT_NE(text_hash({"ab", "c"}), text_hash({"a", "bc"}));
    Hasher plus, minus;
    plus.write_f32(0.0f);
    minus.write_f32(-0.0f);
    // Negative and positive zero write the same bits.
    EXPECT_EQ(plus.finish(), minus.finish());
}

// Owned copies of a record's fields, taken inside the sink and checked after logging.
struct CapturedRecord {
    log::Level level;
    std::string target;
    std::string message;
    unsigned line;
};

TEST(Log, NoSinkMeansRecordsAreDroppedUnformatted) {
    log::set_sink({});
    EXPECT_FALSE(log::enabled(log::Level::Error));
    // With no sink, this call must return without delivering or formatting anything.
    log::error(log::APP, "dropped {}", 1);
}

TEST(Log, AnInstalledSinkReceivesTargetLevelAndLocation) {
    std::vector<CapturedRecord> records;
    log::set_sink(
        [&](const log::Record& r) {
            records.push_back({r.level, std::string(r.target), std::string(r.message), r.location.line()});
        },
        log::Level::Info);
    // The next line is the one whose location the first record must carry.
    unsigned line = __LINE__ + 1;
    log::error(log::APP, "Can't spawn on main thread after {}", "on_app_quit");
    log::debug(log::WINDOW, "filtered out by level");
    log::warn(log::TEXT_SYSTEM, "plain");
    log::set_sink({});
    // This record comes after the uninstall, so only two are captured.
    log::error(log::APP, "after uninstall");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, log::Level::Error);
    // The APP target's text is "lumo::app".
    EXPECT_EQ(records[0].target, "lumo::app");
    EXPECT_EQ(records[0].message, "Can't spawn on main thread after on_app_quit");
    EXPECT_EQ(records[0].line, line);
    EXPECT_EQ(records[1].target, "lumo::text_system");
}

}  // namespace
}  // namespace lumo
