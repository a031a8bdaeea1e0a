/*
 * Formats sizes, counts, progress lines and error explanations in either language, taking units,
 * separators and sentences from the text table. Sizes use decimal units with at most three
 * significant digits. Progress reuses the size formatter for done, total and an optional rate.
 * explain maps each error kind, and for disk errors the error code, to one table row.
 */
#include "launcher/status.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

namespace launcher::status {

namespace {

// Kept between a number and its unit so that a line break never separates them.
constexpr std::string_view NO_BREAK_SPACE = "\u00A0";
constexpr std::string_view MIDDLE_DOT = "\u00B7";

// Float to integer: truncation toward zero, clamped to the type's range, NaN gives 0.
std::uint64_t saturating_u64(double value) {
    if (std::isnan(value) || value <= 0)
        return 0;
    // 2^64 is the first double above the range.
    if (value >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    // Truncates toward zero, so a rate of 1999.9 bytes per second counts as 1999.
    return static_cast<std::uint64_t>(value);
}

// printf rounds the exact binary value to nearest, an exact tie to even. Written into `buffer`.
std::string_view fixed(double value, int decimals, char (&buffer)[64]) {
    // snprintf returns the length it wanted, which can exceed the buffer. The view is clamped to
    // what was actually written, and a negative return gives an empty view.
    int n = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return std::string_view(buffer, n > 0 ? std::min(static_cast<std::size_t>(n), sizeof buffer - 1) : 0);
}

}  // namespace

std::string size(Lang lang, std::uint64_t bytes) {
    std::string out;
    append_size(out, lang, bytes);
    return out;
}

void append_size(std::string& out, Lang lang, std::uint64_t bytes) {
    const Texts& t = texts(lang);
    // Gigabytes take everything above the megabyte range, so 1.5e12 bytes prints as "1500 GB".
    std::size_t unit = 2;
    double divisor = 1e9;
    // The thresholds sit where rounding would reach 1000. For example, 999 499 bytes prints "999
    // KB", while 999 500 gives 0.9995 MB, printed "1.0", then "1 MB".
    if (bytes < 999'500) {
        unit = 0;
        divisor = 1e3;
    } else if (bytes < 999'500'000) {
        unit = 1;
        divisor = 1e6;
    }
    double quotient = static_cast<double>(bytes) / divisor;
    // Below 9.95 one decimal; at 9.95 and above it would round to 10.0, so none.
    char buffer[64];
    // For example, 1 234 567 bytes is 1.234567 MB, printed "1.2" and shown in French as "1,2 Mo".
    std::string_view number = fixed(quotient, quotient < 9.95 ? 1 : 0, buffer);
    // A whole number in one-decimal form loses its ".0", so 3 000 000 bytes reads "3 MB".
    if (number.ends_with(".0"))
        number.remove_suffix(2);
    // Only the decimal point is swapped for the language's mark; digits pass through unchanged.
    for (char c : number) {
        if (c == '.')
            out += t.decimal_mark;
        else
            out += c;
    }
    out += NO_BREAK_SPACE;
    out += t[unit];
}

std::string count(Lang lang, std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes before each group of three digits counted from the right, so 1234567
        // becomes "1 234 567". Numbers under 1000 get none.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += texts(lang).thousands_separator;
        out += digits[i];
    }
    return out;
}

std::string progress(Lang lang, std::uint64_t done, std::uint64_t total, std::optional<double> rate) {
    std::string out;
    append_progress(out, lang, done, total, rate);
    return out;
}

void append_progress(std::string& out, Lang lang, std::uint64_t done, std::uint64_t total, std::optional<double> rate) {
    // done is clamped to total, so a counter that overshoots never shows more than total.
    append_size(out, lang, std::min(done, total));
    out += ' ';
    out += texts(lang)[5];
    out += ' ';
    append_size(out, lang, total);
    // A missing, zero or negative rate omits the rate part. NaN also fails the "> 0" test.
    if (rate && *rate > 0) {
        out += ' ';
        out += MIDDLE_DOT;
        out += ' ';
        append_size(out, lang, saturating_u64(*rate));
        out += "/s";
    }
}

// Kind values the switch does not list fall back to the unreadable-update row.
std::string explain(Lang lang, const Error& error) {
    const Texts& t = texts(lang);
    auto row = [&](std::size_t index) { return std::string(t[index]); };
    switch (error.kind()) {
        case Error::Kind::Transport:
            return row(51);
        case Error::Kind::HttpStatus:
            return row(50);
        case Error::Kind::Distribution:
            // Only a bad signature gets the refused-update row; any other distribution error reads
            // as unreadable.
            return error.get<Error::Distribution>()->error.kind == distrib::ErrorKind::BadSignature ? row(52) : row(53);
        case Error::Kind::Disk: {
            const auto& disk = *error.get<Error::Disk>();
            const std::error_code io = disk.error;
            // Permission and no-space errors get fixed sentences that do not name the path.
            if (io == std::errc::permission_denied || io == std::errc::operation_not_permitted)
                return row(55);
            if (io == std::errc::no_space_on_device)
                return row(54);
            // With a path, the disk row shows the path, " : " and the error text. Otherwise it is
            // filled from the code itself.
            if (!disk.path.empty())
                return lang::fill(t[56], disk.path + " : " + distrib::io_text(io));
            return lang::fill(t[56], io);
        }
        case Error::Kind::Replayed:
            return row(57);
        case Error::Kind::NoVersion:
            return row(58);
        case Error::Kind::Interrupted:
            return row(59);
        case Error::Kind::TooLarge:
            return row(53);
        case Error::Kind::LauncherTooOld:
            return row(60);
        case Error::Kind::NotInstalled:
            return row(26);
        case Error::Kind::Busy:
            return row(84);
    }
    return row(53);
}

}  // namespace launcher::status
