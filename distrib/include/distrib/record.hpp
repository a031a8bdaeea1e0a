// The one strict reader and compact writer of the launcher's JSON records.
//
// A record type declares its fields once, in order, with a function found by argument-dependent
// lookup next to the type:
//
//     struct State { std::uint64_t sequence = 0; std::string version; };
//     constexpr auto record_fields(distrib::record::Tag<State>) {
//         using namespace distrib::record;
//         return fields("State", required("sequence", &State::sequence),
//                       required("version", &State::version));
//     }
//
// and an enumeration written as text declares its names, indexed by the enumerator's value:
//
//     constexpr std::span<const std::string_view> record_names(distrib::record::Tag<Lang>);
//
// Then `record::read<State>(bytes)` and `record::write(state)` serve it. Field types: std::string,
// bool, unsigned integers, named enumerations, std::optional (null or absent: none), std::vector,
// std::map keyed by a named enumeration or by std::string, and other records.
//
// Reading rules: the whole input is one JSON value with only white space around it; nesting
// deeper than 127 arrays or objects fails; strings must be valid UTF-8 (they become paths). A
// record is an object whose keys match exactly: unknown keys are skipped, a key given twice or a
// required key missing fails the whole record. A record may also be an array of its field values
// in declaration order; trailing fields that have a default may be left out. In a map the later
// of two equal keys wins. Writing gives compact JSON: no spaces, no line feed, fields in order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/expected.hpp"

namespace distrib::record {

template <class T>
struct Tag {};

// Why a record could not be read; the message names the field, key or value at fault.
struct ReadError {
    std::string message;
    bool operator==(const ReadError&) const = default;
};

enum class Presence : std::uint8_t { Required, Defaulted };

template <class R, class T>
struct Field {
    std::string_view name;
    T R::*member;
    Presence presence;
};

template <class R, class T>
constexpr Field<R, T> required(std::string_view name, T R::*member) {
    return {name, member, Presence::Required};
}

// Absent in the JSON: the member keeps the value it has in a value-initialised record.
template <class R, class T>
constexpr Field<R, T> defaulted(std::string_view name, T R::*member) {
    return {name, member, Presence::Defaulted};
}

template <class R, class... T>
struct Fields {
    std::string_view name;  // the record's name in messages ("struct Live with 3 elements")
    std::tuple<Field<R, T>...> list;
};

template <class R, class... T>
constexpr Fields<R, T...> fields(std::string_view name, Field<R, T>... list) {
    return {name, {list...}};
}

template <class T>
concept Record = requires {
    record_fields(Tag<T>{});
};

template <class T>
concept NamedEnum = std::is_enum_v<T> && requires {
    { record_names(Tag<T>{}) } -> std::convertible_to<std::span<const std::string_view>>;
};

template <Record R>
inline constexpr auto fields_of = record_fields(Tag<R>{});

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};

template <class T>
inline constexpr bool is_unsigned_number = std::is_integral_v<T>&& std::is_unsigned_v<T> && !std::is_same_v<T, bool>;

// What a sink asks of the reader after an event.
enum class Step : std::uint8_t {
    Continue,   // the sink stays on top and waits for the next event
    Done,       // the sink's value is complete: pop it and tell its parent
    Redeliver,  // the sink pushed a child: hand the same event to it
    Fail,       // the reader recorded a message: stop
};

class Reader;

// Receives the parse events of one JSON value and stores it into its target.
class Sink {
public:
    virtual ~Sink() = default;
    virtual Step null(Reader& r);
    virtual Step boolean(Reader& r, bool value);
    virtual Step unsigned_number(Reader& r, std::uint64_t value);
    virtual Step signed_number(Reader& r, std::int64_t value);
    virtual Step float_number(Reader& r, double value);
    virtual Step string(Reader& r, std::string& value);
    virtual Step start_object(Reader& r);
    virtual Step key(Reader& r, std::string& key);
    virtual Step end_object(Reader& r);
    virtual Step start_array(Reader& r);
    virtual Step end_array(Reader& r);
    virtual Step child_done(Reader& r);
    // What the sink accepts, for messages ("a string", "u64", "struct Live").
    virtual std::string expected() const = 0;
};

// Drives a stack of sinks over the events of the JSON parser.
class Reader {
public:
    explicit Reader(std::unique_ptr<Sink> root);
    void push(std::unique_ptr<Sink> sink) { stack_.push_back(std::move(sink)); }

    Step fail(std::string message);
    Step invalid_type(std::string unexpected, const Sink& sink);
    Step invalid_value(std::string unexpected, const Sink& sink);
    Step unknown_variant(std::string_view value, std::span<const std::string_view> names);
    Step invalid_length(std::size_t length, std::string_view record, std::size_t fields);
    Step missing_field(std::string_view name);
    Step duplicate_field(std::string_view name);

    // Parses the whole input; false with the message in `error` on the first failure.
    bool parse(std::string_view json);
    const std::string& error() const { return error_; }

    // Event entry points of the parser.
    template <class Event>
    bool deliver(Event&& event);
    bool enter();
    void leave() { --depth_; }
    void parse_failed(std::string parser_message);

private:
    std::vector<std::unique_ptr<Sink>> stack_;
    std::string error_;
    bool root_done_ = false;
    int depth_ = 0;
};

std::unique_ptr<Sink> make_skip_sink();
std::string unsigned_name(int bits);

template <class T>
std::unique_ptr<Sink> make_sink(T& target);

class StringSink final : public Sink {
public:
    explicit StringSink(std::string& target) : target_(target) {}
    Step string(Reader&, std::string& value) override {
        // Copied at its size: the parser's buffer grew by doubling (a digest of 64 characters
        // held 120) and serves the next string.
        target_.assign(value);
        return Step::Done;
    }
    std::string expected() const override { return "a string"; }

private:
    std::string& target_;
};

class BoolSink final : public Sink {
public:
    explicit BoolSink(bool& target) : target_(target) {}
    Step boolean(Reader&, bool value) override {
        target_ = value;
        return Step::Done;
    }
    std::string expected() const override { return "a boolean"; }

private:
    bool& target_;
};

template <class T>
class UnsignedSink final : public Sink {
public:
    explicit UnsignedSink(T& target) : target_(target) {}
    Step unsigned_number(Reader& r, std::uint64_t value) override {
        if (value > std::numeric_limits<T>::max())
            return r.invalid_value("integer `" + std::to_string(value) + "`", *this);
        target_ = static_cast<T>(value);
        return Step::Done;
    }
    Step signed_number(Reader& r, std::int64_t value) override {
        if (value < 0)
            return r.invalid_value("integer `" + std::to_string(value) + "`", *this);
        return unsigned_number(r, static_cast<std::uint64_t>(value));
    }
    std::string expected() const override { return unsigned_name(std::numeric_limits<T>::digits); }

private:
    T& target_;
};

template <NamedEnum E>
std::optional<E> enum_from_name(std::string_view name) {
    const std::span<const std::string_view> names = record_names(Tag<E>{});
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return static_cast<E>(i);
    return std::nullopt;
}

template <NamedEnum E>
class EnumSink final : public Sink {
public:
    explicit EnumSink(E& target) : target_(target) {}
    Step string(Reader& r, std::string& value) override {
        const std::optional<E> e = enum_from_name<E>(value);
        if (!e)
            return r.unknown_variant(value, record_names(Tag<E>{}));
        target_ = *e;
        return Step::Done;
    }
    std::string expected() const override { return "a variant name"; }

private:
    E& target_;
};

template <class T>
class OptionalSink final : public Sink {
public:
    explicit OptionalSink(std::optional<T>& target) : target_(target) {}
    Step null(Reader&) override {
        target_.reset();
        return Step::Done;
    }
    Step boolean(Reader& r, bool) override { return inner(r); }
    Step unsigned_number(Reader& r, std::uint64_t) override { return inner(r); }
    Step signed_number(Reader& r, std::int64_t) override { return inner(r); }
    Step float_number(Reader& r, double) override { return inner(r); }
    Step string(Reader& r, std::string&) override { return inner(r); }
    Step start_object(Reader& r) override { return inner(r); }
    Step start_array(Reader& r) override { return inner(r); }
    Step child_done(Reader&) override { return Step::Done; }
    std::string expected() const override { return "an option"; }

private:
    Step inner(Reader& r) {
        r.push(make_sink(target_.emplace()));
        return Step::Redeliver;
    }
    std::optional<T>& target_;
};

template <class T, class A>
class VectorSink final : public Sink {
public:
    explicit VectorSink(std::vector<T, A>& target) : target_(target) {}
    Step null(Reader& r) override { return started_ ? element(r) : Sink::null(r); }
    Step boolean(Reader& r, bool v) override { return started_ ? element(r) : Sink::boolean(r, v); }
    Step unsigned_number(Reader& r, std::uint64_t v) override {
        return started_ ? element(r) : Sink::unsigned_number(r, v);
    }
    Step signed_number(Reader& r, std::int64_t v) override { return started_ ? element(r) : Sink::signed_number(r, v); }
    Step float_number(Reader& r, double v) override { return started_ ? element(r) : Sink::float_number(r, v); }
    Step string(Reader& r, std::string& v) override { return started_ ? element(r) : Sink::string(r, v); }
    Step start_object(Reader& r) override { return started_ ? element(r) : Sink::start_object(r); }
    Step start_array(Reader& r) override {
        if (started_)
            return element(r);
        started_ = true;
        return Step::Continue;
    }
    Step end_array(Reader&) override { return Step::Done; }
    Step child_done(Reader&) override { return Step::Continue; }
    std::string expected() const override { return "a sequence"; }

private:
    // The previous element's sink is gone before the vector grows, so no reference dangles.
    Step element(Reader& r) {
        r.push(make_sink(target_.emplace_back()));
        return Step::Redeliver;
    }
    std::vector<T, A>& target_;
    bool started_ = false;
};

template <class K, class V, class C, class A>
class MapSink final : public Sink {
public:
    explicit MapSink(std::map<K, V, C, A>& target) : target_(target) {}
    Step start_object(Reader& r) override {
        if (started_)
            return Sink::start_object(r);
        started_ = true;
        return Step::Continue;
    }
    Step key(Reader& r, std::string& key) override {
        if constexpr (NamedEnum<K>) {
            const std::optional<K> k = enum_from_name<K>(key);
            if (!k)
                return r.unknown_variant(key, record_names(Tag<K>{}));
            return value(r, *k);
        } else {
            return value(r, K(std::move(key)));
        }
    }
    Step end_object(Reader&) override { return Step::Done; }
    Step child_done(Reader&) override { return Step::Continue; }
    std::string expected() const override { return "a map"; }

private:
    Step value(Reader& r, K key) {
        V& slot = target_[std::move(key)];
        slot = V{};  // the later of two equal keys wins
        r.push(make_sink(slot));
        return Step::Continue;
    }
    std::map<K, V, C, A>& target_;
    bool started_ = false;
};

template <Record R>
class RecordSink final : public Sink {
    static constexpr auto& desc = fields_of<R>;
    static constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(desc.list)>>;

public:
    explicit RecordSink(R& target) : target_(target) {}

    Step start_object(Reader& r) override {
        if (mode_ == Mode::Array)
            return element(r);
        if (mode_ == Mode::Object)
            return Sink::start_object(r);
        mode_ = Mode::Object;
        return Step::Continue;
    }
    Step start_array(Reader& r) override {
        if (mode_ == Mode::Array)
            return element(r);
        if (mode_ == Mode::Object)
            return Sink::start_array(r);
        mode_ = Mode::Array;
        return Step::Continue;
    }
    Step null(Reader& r) override { return in_array() ? element(r) : Sink::null(r); }
    Step boolean(Reader& r, bool v) override { return in_array() ? element(r) : Sink::boolean(r, v); }
    Step unsigned_number(Reader& r, std::uint64_t v) override {
        return in_array() ? element(r) : Sink::unsigned_number(r, v);
    }
    Step signed_number(Reader& r, std::int64_t v) override {
        return in_array() ? element(r) : Sink::signed_number(r, v);
    }
    Step float_number(Reader& r, double v) override { return in_array() ? element(r) : Sink::float_number(r, v); }
    Step string(Reader& r, std::string& v) override { return in_array() ? element(r) : Sink::string(r, v); }

    Step key(Reader& r, std::string& key) override {
        std::size_t i = 0;
        while (i < N && names()[i] != key)
            ++i;
        if (i == N) {
            r.push(make_skip_sink());
            return Step::Continue;
        }
        if (seen_[i])
            return r.duplicate_field(names()[i]);
        seen_[i] = true;
        r.push(field_sink(i));
        return Step::Continue;
    }
    Step end_object(Reader& r) override {
        for (std::size_t i = 0; i < N; ++i)
            if (!seen_[i] && !may_be_absent()[i])
                return r.missing_field(names()[i]);
        return Step::Done;
    }
    Step end_array(Reader& r) override {
        if (count_ > N)
            return r.invalid_length(count_, desc.name, N);
        for (std::size_t i = count_; i < N; ++i)
            if (!may_be_absent()[i])
                return r.invalid_length(count_, desc.name, N);
        return Step::Done;
    }
    Step child_done(Reader&) override { return Step::Continue; }
    std::string expected() const override { return "struct " + std::string(desc.name); }

private:
    enum class Mode : std::uint8_t { Start, Object, Array };

    static constexpr std::array<std::string_view, N> names() {
        return std::apply([](const auto&... f) { return std::array<std::string_view, N>{f.name...}; }, desc.list);
    }
    // Defaulted fields and options may be absent.
    static constexpr std::array<bool, N> may_be_absent() {
        return std::apply(
            [](const auto&... f) {
                return std::array<bool, N>{
                    (f.presence == Presence::Defaulted ||
                     IsOptional<std::remove_cvref_t<decltype(std::declval<R&>().*(f.member))>>::value)...};
            },
            desc.list);
    }

    bool in_array() const { return mode_ == Mode::Array; }

    std::unique_ptr<Sink> field_sink(std::size_t i) {
        std::unique_ptr<Sink> sink;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((i == I ? (sink = make_sink(target_.*(std::get<I>(desc.list).member)), 0) : 0), ...);
        }
        (std::make_index_sequence<N>{});
        return sink;
    }

    // One value of the array form: the next field, or a value too many (counted, then refused).
    Step element(Reader& r) {
        r.push(count_ < N ? field_sink(count_) : make_skip_sink());
        ++count_;
        return Step::Redeliver;
    }

    R& target_;
    Mode mode_ = Mode::Start;
    std::array<bool, N> seen_{};
    std::size_t count_ = 0;
};

template <class T>
std::unique_ptr<Sink> make_sink(T& target) {
    if constexpr (std::is_same_v<T, std::string>) {
        return std::make_unique<StringSink>(target);
    } else if constexpr (std::is_same_v<T, bool>) {
        return std::make_unique<BoolSink>(target);
    } else if constexpr (is_unsigned_number<T>) {
        return std::make_unique<UnsignedSink<T>>(target);
    } else if constexpr (NamedEnum<T>) {
        return std::make_unique<EnumSink<T>>(target);
    } else if constexpr (IsOptional<T>::value) {
        return std::make_unique<OptionalSink<typename T::value_type>>(target);
    } else if constexpr (IsVector<T>::value) {
        return std::make_unique<VectorSink<typename T::value_type, typename T::allocator_type>>(target);
    } else if constexpr (IsMap<T>::value) {
        return std::make_unique<MapSink<typename T::key_type, typename T::mapped_type, typename T::key_compare,
                                        typename T::allocator_type>>(target);
    } else if constexpr (Record<T>) {
        return std::make_unique<RecordSink<T>>(target);
    } else {
        static_assert(sizeof(T) == 0, "type cannot be read as a record field");
    }
}

void write_string(std::string& out, std::string_view text);

template <class T>
void write_value(std::string& out, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        write_string(out, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (is_unsigned_number<T>) {
        out += std::to_string(value);
    } else if constexpr (NamedEnum<T>) {
        const std::span<const std::string_view> names = record_names(Tag<T>{});
        const auto index = static_cast<std::size_t>(std::to_underlying(value));
        if (index < names.size())
            write_string(out, names[index]);
        else
            out += "null";  // not a value of the enumeration: reads back as a failure
    } else if constexpr (IsOptional<T>::value) {
        if (value)
            write_value(out, *value);
        else
            out += "null";
    } else if constexpr (IsVector<T>::value) {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first)
                out += ',';
            first = false;
            write_value(out, item);
        }
        out += ']';
    } else if constexpr (IsMap<T>::value) {
        out += '{';
        bool first = true;
        for (const auto& [k, v] : value) {
            if (!first)
                out += ',';
            first = false;
            write_value(out, k);
            out += ':';
            write_value(out, v);
        }
        out += '}';
    } else if constexpr (Record<T>) {
        out += '{';
        bool first = true;
        std::apply(
            [&](const auto&... f) {
                ((out += first ? "" : ",", first = false, write_string(out, f.name), out += ':',
                  write_value(out, value.*(f.member))),
                 ...);
            },
            fields_of<T>.list);
        out += '}';
    } else {
        static_assert(sizeof(T) == 0, "type cannot be written as a record field");
    }
}

}  // namespace detail

// Reads the complete input as a T (a record, or any supported field type), into `value` as
// given: a record whose vectors were reserved reads its elements into that room.
template <class T>
base::Expected<T, ReadError> read(std::string_view json, T value = T{}) {
    detail::Reader reader(detail::make_sink(value));
    if (!reader.parse(json))
        return std::unexpected(ReadError{reader.error()});
    return value;
}

// How many members named `key` the objects `depth` levels down hold (1: the outermost value),
// read without storing anything; 0 for input that does not parse.
std::size_t count_keys(std::string_view json, std::string_view key, int depth);

// Compact JSON of a value: no spaces, no line feed, record fields in declaration order.
template <class T>
std::string write(const T& value) {
    std::string out;
    detail::write_value(out, value);
    return out;
}

}  // namespace distrib::record
