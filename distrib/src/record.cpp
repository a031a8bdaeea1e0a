/*
 * Reads JSON records through nlohmann's SAX parser into a stack of Sinks, each consuming the
 * events of one value. Sax forwards every parser event to Reader::deliver, which hands it to the
 * Sink on top and acts on the Step returned. Continue waits for the next event, and Redeliver
 * offers the same event to whichever Sink is now on top. Done pops the Sink and tells its parent
 * through child_done, and Fail stops the parse. Reader keeps only the first error text and limits
 * nesting. The base Sink refuses each event it is not overridden for.
 */
#include "distrib/record.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

namespace distrib::record::detail {

namespace {

// Beyond this many nested arrays or objects a record is refused: records are shallow, and a
// hostile file must not cost more than its length.
constexpr int MAX_DEPTH = 127;

// The text is quoted as-is, without escaping, for error messages only.
std::string describe_string(std::string_view text) { return fmt::format("string \"{}\"", text); }

// Skips one value of any shape (an unknown key's value, a value too many in an array).
class SkipSink final : public Sink {
public:
    Step null(Reader&) override { return scalar(); }
    Step boolean(Reader&, bool) override { return scalar(); }
    Step unsigned_number(Reader&, std::uint64_t) override { return scalar(); }
    Step signed_number(Reader&, std::int64_t) override { return scalar(); }
    Step float_number(Reader&, double) override { return scalar(); }
    Step string(Reader&, std::string&) override { return scalar(); }
    Step start_object(Reader&) override { return open(); }
    Step start_array(Reader&) override { return open(); }
    // Keys occur only inside a container this Sink opened, so they never end the skip.
    Step key(Reader&, std::string&) override { return Step::Continue; }
    Step end_object(Reader&) override { return close(); }
    Step end_array(Reader&) override { return close(); }
    std::string expected() const override { return "any value"; }

private:
    // A scalar at depth 0 is the whole skipped value and ends the skip; inside a container it is
    // only a member.
    Step scalar() const { return depth_ == 0 ? Step::Done : Step::Continue; }
    Step open() {
        ++depth_;
        return Step::Continue;
    }
    // Closing the container that began the skip brings depth back to 0 and ends it. Example: for
    // [1,{"a":2}] depth goes 1, 2, 1, 0, and Done comes with the last "]".
    Step close() { return --depth_ == 0 ? Step::Done : Step::Continue; }
    int depth_ = 0;
};

// Adapts the parser's SAX calls to the reader.
class Sax {
public:
    using json = nlohmann::json;
    // Each handler returns false to make sax_parse stop; deliver returns false when a Sink fails.
    explicit Sax(Reader& reader) : r_(reader) {}

    bool null() {
        return r_.deliver([&](Sink& s) { return s.null(r_); });
    }
    bool boolean(bool v) {
        return r_.deliver([&](Sink& s) { return s.boolean(r_, v); });
    }
    bool number_integer(json::number_integer_t v) {
        return r_.deliver([&](Sink& s) { return s.signed_number(r_, v); });
    }
    bool number_unsigned(json::number_unsigned_t v) {
        return r_.deliver([&](Sink& s) { return s.unsigned_number(r_, v); });
    }
    bool number_float(json::number_float_t v, const json::string_t&) {
        return r_.deliver([&](Sink& s) { return s.float_number(r_, v); });
    }
    bool string(json::string_t& v) {
        return r_.deliver([&](Sink& s) { return s.string(r_, v); });
    }
    // Refused with a message, like any value no Sink can take.
    bool binary(json::binary_t&) {
        r_.fail("binary value");
        return false;
    }
    bool start_object(std::size_t) {
        // Nesting is counted before the Sink sees the container, so a document deeper than
        // MAX_DEPTH fails with "recursion limit exceeded" whatever the Sink would do.
        return r_.enter() && r_.deliver([&](Sink& s) { return s.start_object(r_); });
    }
    bool key(json::string_t& k) {
        return r_.deliver([&](Sink& s) { return s.key(r_, k); });
    }
    bool end_object() {
        // Depth is lowered before delivery, since the Sink may pop on this event.
        r_.leave();
        return r_.deliver([&](Sink& s) { return s.end_object(r_); });
    }
    bool start_array(std::size_t) {
        return r_.enter() && r_.deliver([&](Sink& s) { return s.start_array(r_); });
    }
    bool end_array() {
        r_.leave();
        return r_.deliver([&](Sink& s) { return s.end_array(r_); });
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        // The parser's message goes to parse_failed, which blames trailing input or strips the
        // exception tag.
        r_.parse_failed(e.what());
        return false;
    }

private:
    Reader& r_;
};

// Counts the members of one name at one depth; every other event is passed over.
class KeyCounter {
public:
    using json = nlohmann::json;
    // Depth counts object and array levels alike, with the top-level value at 1. count_keys(json,
    // "sha256", 3) counts keys of the objects inside {"files":[{…}]}.
    KeyCounter(std::string_view key, int depth) : key_(key), depth_(depth) {}

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(json::number_integer_t) { return true; }
    bool number_unsigned(json::number_unsigned_t) { return true; }
    bool number_float(json::number_float_t, const json::string_t&) { return true; }
    bool string(json::string_t&) { return true; }
    bool binary(json::binary_t&) { return true; }
    // Going past MAX_DEPTH stops the parse, and count_keys then gives 0.
    bool start_object(std::size_t) { return ++at_ <= MAX_DEPTH; }
    bool key(json::string_t& k) {
        if (at_ == depth_ && k == key_)
            ++count_;
        return true;
    }
    bool end_object() { return --at_, true; }
    bool start_array(std::size_t) { return ++at_ <= MAX_DEPTH; }
    bool end_array() { return --at_, true; }
    // A parse error also stops it, and count_keys then gives 0.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    std::size_t count() const { return count_; }

private:
    std::string_view key_;
    int depth_;
    int at_ = 0;
    std::size_t count_ = 0;
};

}  // namespace

// A Sink not overriding an event refuses it, naming what came and what sink.expected() says, as in
// "invalid type: boolean `true`, expected …".
Step Sink::null(Reader& r) { return r.invalid_type("null", *this); }
Step Sink::boolean(Reader& r, bool v) { return r.invalid_type(fmt::format("boolean `{}`", v), *this); }
Step Sink::unsigned_number(Reader& r, std::uint64_t v) { return r.invalid_type(fmt::format("integer `{}`", v), *this); }
Step Sink::signed_number(Reader& r, std::int64_t v) { return r.invalid_type(fmt::format("integer `{}`", v), *this); }
Step Sink::float_number(Reader& r, double v) { return r.invalid_type(fmt::format("floating point `{}`", v), *this); }
Step Sink::string(Reader& r, std::string& v) { return r.invalid_type(describe_string(v), *this); }
Step Sink::start_object(Reader& r) { return r.invalid_type("map", *this); }
Step Sink::key(Reader& r, std::string& k) { return r.invalid_type(describe_string(k), *this); }
// An end event reaching a Sink that did not take it means the container closed before that Sink
// was done.
Step Sink::end_object(Reader& r) { return r.fail("unexpected end of map"); }
Step Sink::start_array(Reader& r) { return r.invalid_type("sequence", *this); }
Step Sink::end_array(Reader& r) { return r.fail("unexpected end of sequence"); }
// By default, a parent does nothing when its child finishes.
Step Sink::child_done(Reader&) { return Step::Continue; }

std::unique_ptr<Sink> make_skip_sink() { return std::make_unique<SkipSink>(); }

// Names an unsigned type by its width for messages: 32 gives "u32".
std::string unsigned_name(int bits) { return fmt::format("u{}", bits); }

// The root Sink is the bottom of the stack; when it pops, the record is complete.
Reader::Reader(std::unique_ptr<Sink> root) { stack_.push_back(std::move(root)); }

// Only the first message is kept, so later failures do not replace the one that came first.
Step Reader::fail(std::string message) {
    if (error_.empty())
        error_ = std::move(message);
    return Step::Fail;
}

Step Reader::invalid_type(std::string unexpected, const Sink& sink) {
    return fail(fmt::format("invalid type: {}, expected {}", unexpected, sink.expected()));
}

Step Reader::invalid_value(std::string unexpected, const Sink& sink) {
    return fail(fmt::format("invalid value: {}, expected {}", unexpected, sink.expected()));
}

// Example: names a, b, c give "unknown variant `x`, expected one of `a`, `b`, `c`".
Step Reader::unknown_variant(std::string_view value, std::span<const std::string_view> names) {
    std::string expected;
    if (names.empty()) {
        expected = "there are no variants";
    } else if (names.size() == 1) {
        expected = fmt::format("expected `{}`", names[0]);
    } else if (names.size() == 2) {
        expected = fmt::format("expected `{}` or `{}`", names[0], names[1]);
    } else {
        expected = "expected one of ";
        for (std::size_t i = 0; i < names.size(); ++i)
            expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
    }
    return fail(fmt::format("unknown variant `{}`, {}", value, expected));
}

// "element" takes an "s" for any count but 1: fields 2 gives "with 2 elements".
Step Reader::invalid_length(std::size_t length, std::string_view record, std::size_t fields) {
    return fail(fmt::format("invalid length {}, expected struct {} with {} element{}", length, record, fields,
                            fields == 1 ? "" : "s"));
}

Step Reader::missing_field(std::string_view name) { return fail(fmt::format("missing field `{}`", name)); }

Step Reader::duplicate_field(std::string_view name) { return fail(fmt::format("duplicate field `{}`", name)); }

template <class Event>
bool Reader::deliver(Event&& event) {
    // Any event after the root Sink popped means more input followed the record.
    if (stack_.empty())
        return fail("trailing characters"), false;
    Step step = event(*stack_.back());
    // One event may finish several Sinks: Done pops one and asks the parent through child_done,
    // which may itself return Done or Redeliver.
    for (;;) {
        switch (step) {
            case Step::Continue:
                return true;
            case Step::Fail:
                return false;
            case Step::Redeliver:
                step = event(*stack_.back());
                break;
            case Step::Done:
                stack_.pop_back();
                if (stack_.empty()) {
                    // Tells parse that a whole value was read, and tells parse_failed that a later
                    // error lies past its end.
                    root_done_ = true;
                    return true;
                }
                step = stack_.back()->child_done(*this);
                break;
        }
    }
}

bool Reader::enter() {
    // A level that takes depth_ past MAX_DEPTH fails the parse.
    if (++depth_ > MAX_DEPTH)
        return fail("recursion limit exceeded"), false;
    return true;
}

void Reader::parse_failed(std::string parser_message) {
    // Once the root is complete, any parser error is blamed on input after it.
    if (root_done_) {
        fail("trailing characters");
        return;
    }
    // "[json.exception.parse_error.101] parse error at ...": the bracketed tag says nothing.
    if (parser_message.starts_with('[')) {
        const std::size_t end = parser_message.find("] ");
        if (end != std::string::npos)
            parser_message.erase(0, end + 2);
    }
    fail(std::move(parser_message));
}

bool Reader::parse(std::string_view json) {
    // A byte order mark is not JSON white space; the parser would skip it.
    if (json.starts_with("\xEF\xBB\xBF"))
        return fail("expected value at line 1 column 1"), false;
    Sax sax(*this);
    // The strict flag makes the whole input one value, and comments are not allowed.
    const bool ok =
        nlohmann::json::sax_parse(json.begin(), json.end(), &sax, nlohmann::json::input_format_t::json, true, false);
    // The parser accepted the text, but the root Sink never finished: the value ended before the
    // record was complete.
    if (ok && !root_done_)
        return fail("EOF while parsing a value"), false;
    // A false result with no message recorded still leaves an error text for the caller.
    if (!ok && error_.empty())
        fail("unreadable JSON");
    return ok;
}

void write_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += HEX[byte >> 4];
                    out += HEX[byte & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

}  // namespace distrib::record::detail

namespace distrib::record {

// A separate pass over the text, made before it is read. Any parse failure or depth overflow gives
// 0 rather than an error.
std::size_t count_keys(std::string_view json, std::string_view key, int depth) {
    detail::KeyCounter counter(key, depth);
    return nlohmann::json::sax_parse(json.begin(), json.end(), &counter) ? counter.count() : 0;
}

}  // namespace distrib::record
