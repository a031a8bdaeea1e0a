// What the Home view shows. Sections: Shown, version and transfer lines, the job and note
// statuses, the main button and the pill, widget colours, changelog headings.
#include "launcher_window/presentation.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "launcher/status.hpp"
#include "launcher_window/home.hpp"

namespace launcher::window {

namespace {

// Separator placed between the parts of one line, such as a title and its size, or progress and a
// waiting text.
constexpr std::string_view MIDDLE_DOT_JOIN = " \u00B7 ";
constexpr std::string_view ELLIPSIS = "\u2026";

// Divides in double so that large 64-bit byte counts keep their precision before narrowing to
// float. Every caller keeps whole above zero: phase 1 returns before this when total is 0, and
// phases 2 and 3 pass max(total, 1).
float fraction(std::uint64_t part, std::uint64_t whole) {
    return static_cast<float>(static_cast<double>(part) / static_cast<double>(whole));
}

// Clamps instead of wrapping: with a at max minus 5 and b at 10 the result is max, so an overshoot
// can never show as a tiny number.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

// ---- Shown ----

Shown Shown::plain(std::string_view title, std::optional<std::string> detail) {
    // Only the last field differs from alarm; the two optional fields after the detail start
    // empty, and remake_job_status or failed_status fill them where needed.
    return Shown{std::string(title), std::move(detail), std::nullopt, std::nullopt, false};
}

Shown Shown::alarm(std::string_view title, std::optional<std::string> detail) {
    return Shown{std::string(title), std::move(detail), std::nullopt, std::nullopt, true};
}

// ---- Version and transfer lines ----

std::string_view stripped(std::string_view version) {
    // Removes one leading 'v' only: "v1.2" gives "1.2", "vv1" gives "v1", and an empty version
    // stays empty. The result views the caller's string, so that string must outlive it.
    if (!version.empty() && version.front() == 'v')
        version.remove_prefix(1);
    return version;
}

// No installed version gives no line at all; version_title fills the same text, so the status line
// and the changelog headings read alike.
std::optional<std::string> version_line(Lang lang, const std::optional<std::string>& installed) {
    if (!installed)
        return std::nullopt;
    return lang::fill(texts(lang)[10], stripped(*installed));
}

std::string transfer_line(Lang lang, std::uint64_t done, std::uint64_t total,
                          std::optional<std::chrono::nanoseconds> reconnecting, const SpeedSamples& speed) {
    // A fresh string for callers that keep no buffer; frame_status goes through
    // append_transfer_line into kept storage instead.
    std::string out;
    append_transfer_line(out, lang, done, total, reconnecting, speed);
    return out;
}

void append_transfer_line(std::string& out, Lang lang, std::uint64_t done, std::uint64_t total,
                          std::optional<std::chrono::nanoseconds> reconnecting, const SpeedSamples& speed) {
    // While reconnecting, the progress is shown without a rate, then the wait. duration_cast
    // truncates, so 1.9 s reads as 1, and anything under one second takes a fixed text rather than
    // a zero.
    if (reconnecting) {
        status::append_progress(out, lang, done, total, std::nullopt);
        out += MIDDLE_DOT_JOIN;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*reconnecting).count();
        if (seconds < 1)
            out += texts(lang)[13];
        else
            lang::append_filled(out, texts(lang)[12], static_cast<std::uint64_t>(seconds));
        return;
    }
    std::optional<double> rate;
    bool waiting = false;
    // The rate comes from the oldest and newest samples only. For example, 1000 bytes at 0 s and
    // 5000 bytes at 2 s give 2000 bytes per second; falling counts give 0 rather than a negative
    // rate.
    if (!speed.empty()) {
        const auto& [oldest_at, oldest_bytes] = speed.front();
        const auto& [newest_at, newest_bytes] = speed.back();
        const auto span = newest_at - oldest_at;
        const double seconds = std::chrono::duration<double>(span).count();
        // Unchanged bytes over at least 2.5 s mean waiting: 3 s at the same count shows the
        // waiting text with no rate, while 2 s at the same count still shows a rate of 0.
        if (span >= std::chrono::milliseconds(2500) && newest_bytes == oldest_bytes) {
            waiting = true;
        } else if (seconds >= 0.5) {
            const double gained = newest_bytes > oldest_bytes ? static_cast<double>(newest_bytes - oldest_bytes) : 0.0;
            rate = gained / seconds;
        }
    }
    // rate stays empty when there are no samples or they span under half a second, so a rate is
    // never taken from too short a window.
    status::append_progress(out, lang, done, total, rate);
    if (waiting) {
        out += MIDDLE_DOT_JOIN;
        out += texts(lang)[11];
    }
}

// ---- Statuses ----

namespace {

// The slot's string, emptied, its storage kept.
std::string& emptied(std::optional<std::string>& slot) {
    if (!slot)
        slot.emplace();
    slot->clear();
    return *slot;
}

// Filling into the slot's kept string lets the phase 0 and phase 1 paths of remake_job_status
// reuse storage from earlier frames.
void set_version_line(std::optional<std::string>& slot, Lang lang, const std::optional<std::string>& installed) {
    if (!installed)
        slot.reset();
    else
        lang::append_filled(emptied(slot), texts(lang)[10], stripped(*installed));
}

}  // namespace

// Builds into a new Shown; frame_status calls remake_job_status directly on its kept one.
Shown job_status(Lang lang, const Board& board, std::uint64_t received_now, bool fresh,
                 const std::optional<std::string>& installed, std::optional<std::chrono::nanoseconds> reconnecting,
                 const SpeedSamples& speed) {
    Shown shown;
    remake_job_status(shown, lang, board, received_now, fresh, installed, reconnecting, speed);
    return shown;
}

void remake_job_status(Shown& shown, Lang lang, const Board& board, std::uint64_t received_now, bool fresh,
                       const std::optional<std::string>& installed,
                       std::optional<std::chrono::nanoseconds> reconnecting, const SpeedSamples& speed) {
    // The bytes reported, plus those received since the report.
    const std::uint64_t since = received_now > board.received ? received_now - board.received : 0;
    // The report's bytes plus those received since. For example, done 10 MB reported at 3 MB
    // received, and 5 MB received now, give 12 MB. If the received count is behind the report,
    // nothing is added.
    const std::uint64_t done2 = saturating_add(board.done, since);
    const std::uint64_t total = board.total;
    // fresh chooses between two texts for the phase 1 title.
    const std::string_view installing = texts(lang)[fresh ? 16 : 17];
    // Clearing keeps the title's capacity. detail is left alone here because every case below sets
    // it, either through emptied, through set_version_line or by resetting it.
    shown.title.clear();
    shown.technical.reset();
    shown.progress.reset();
    shown.alarming = false;
    switch (board.phase) {
        case 0:
            shown.title += texts(lang)[14];
            set_version_line(shown.detail, lang, installed);
            return;
        case 1:
            shown.title += installing;
            // An unknown total shows an ellipsis and the version, and leaves progress empty, so no
            // bar is drawn.
            if (total == 0) {
                shown.title += ELLIPSIS;
                set_version_line(shown.detail, lang, installed);
                return;
            }
            shown.title += MIDDLE_DOT_JOIN;
            status::append_size(shown.title, lang, total);
            append_transfer_line(emptied(shown.detail), lang, done2, total, reconnecting, speed);
            // min keeps the bar at most full: 120 bytes done of 100 gives 1.0.
            shown.progress = fraction(std::min(done2, total), total);
            return;
        case 2:
            shown.title += texts(lang)[18];
            // This phase counts only the reported done, not the bytes received since, and shows no
            // rate.
            status::append_progress(emptied(shown.detail), lang, board.done, total, std::nullopt);
            // max keeps the divisor above zero: a total of 0 gives fraction(0, 1), an empty bar.
            shown.progress = fraction(std::min(board.done, total), std::max<std::uint64_t>(total, 1));
            return;
        case 3:
            shown.title += texts(lang)[19];
            shown.title += MIDDLE_DOT_JOIN;
            status::append_size(shown.title, lang, total);
            append_transfer_line(emptied(shown.detail), lang, done2, total, reconnecting, speed);
            shown.progress = fraction(std::min(done2, total), std::max<std::uint64_t>(total, 1));
            return;
        default:
            // Any other phase shows only its title: no detail and no progress.
            shown.title += texts(lang)[15];
            shown.detail.reset();
            return;
    }
}

namespace {

Shown failed_status(Lang lang, const note::Failed& failed, const std::optional<std::string>& installed) {
    const Texts& t = texts(lang);
    const auto sub = static_cast<std::uint8_t>(failed.operation);
    const std::string explain = failed.error ? status::explain(lang, *failed.error) : std::string();
    Shown shown;
    // With a version installed and operation 0 or 4 and above, the detail adds a text filled with
    // that version after the explanation.
    if (installed && (sub == 0 || sub >= 4)) {
        shown =
            Shown::alarm(t[sub == 0 ? 33 : 78], fmt::format("{} {}", explain, lang::fill(t[28], stripped(*installed))));
    } else {
        // Operations 0 to 3 map to texts 33 to 36; any higher operation takes text 78.
        static constexpr std::size_t TITLES[] = {33, 34, 35, 36};
        shown = Shown::alarm(t[sub < 4 ? TITLES[sub] : 78], explain);
    }
    // The error's display form is kept apart from the explained text, in technical.
    if (failed.error)
        shown.technical = failed.error->display();
    return shown;
}

}  // namespace

Shown note_status(Lang lang, const Note& note, const std::optional<std::string>& installed, std::string_view auth_url) {
    const Texts& t = texts(lang);
    // Made once here and copied by version() into each alternative that shows it.
    const std::optional<std::string> line = version_line(lang, installed);
    // Holds references to this function's locals, which stay valid only for the std::visit call
    // below.
    struct Visit {
        Lang lang;
        const Texts& t;
        const std::optional<std::string>& installed;
        std::string_view auth_url;
        const std::optional<std::string>& line;

        std::optional<std::string> version() const { return line; }

        Shown operator()(const note::Nothing&) const { return Shown::plain(t[20], version()); }
        Shown operator()(const note::UpToDate&) const { return Shown::plain(t[20], version()); }
        Shown operator()(const note::Latest& n) const {
            return Shown::plain(t[20], lang::fill(t[82], stripped(n.version)));
        }
        Shown operator()(const note::Available& n) const {
            return Shown::plain(lang::fill(t[80], stripped(n.version)),
                                installed ? lang::fill(t[81], stripped(*installed)) : std::string(t[26]));
        }
        // Zero, one and many replaced files take three texts; only many is filled with a count.
        Shown operator()(const note::Repaired& n) const {
            if (n.replaced == 0)
                return Shown::plain(t[22], version());
            if (n.replaced == 1)
                return Shown::plain(t[23], version());
            return Shown::plain(lang::fill(t[24], status::count(lang, n.replaced)), version());
        }
        Shown operator()(const note::Uninstalled&) const { return Shown::plain(t[25], std::string(t[27])); }
        Shown operator()(const note::Failed& n) const { return failed_status(lang, n, installed); }
        Shown operator()(const note::LaunchFailed& n) const {
            return Shown::alarm(t[37], n.message ? lang::fill(t[39], *n.message) : std::string(t[38]));
        }
        Shown operator()(const note::LauncherTooOld&) const {
            const Error too_old = Error::LauncherTooOld{};
            return Shown::alarm(t[29], fmt::format("{} {}", status::explain(lang, too_old), t[30]));
        }
        Shown operator()(const note::ReadOnlyFolder& n) const {
            return Shown::alarm(t[61], lang::fill(t[62], n.folder));
        }
        Shown operator()(const note::GameStopped& n) const { return Shown::alarm(t[31], lang::fill(t[32], n.code)); }
        Shown operator()(const note::Launching& n) const {
            // While waiting for another instance, a fixed text takes the place of the version.
            return Shown::plain(t[21], n.waiting_for_other ? std::optional(std::string(t[85])) : version());
        }
        Shown operator()(const note::BrowserOpened&) const { return Shown::plain(t[67], std::string(t[68])); }
        Shown operator()(const note::SignInSucceeded& n) const {
            return Shown::plain(lang::fill(t[66], n.name), version());
        }
        Shown operator()(const note::SignInFailed& n) const { return Shown::alarm(t[69], n.message); }
        Shown operator()(const note::KeychainRefused&) const { return Shown::alarm(t[69], std::string(t[73])); }
        Shown operator()(const note::SignOutDone& n) const {
            // Signed out while offline, the detail names auth_url instead of the version.
            return Shown::plain(t[74], n.offline ? std::optional(lang::fill(t[75], auth_url)) : version());
        }
        Shown operator()(const note::SessionRefused&) const { return Shown::alarm(t[74], std::string(t[76])); }
    };
    // Every alternative of the note needs an operator() above, or this call does not compile.
    return std::visit(Visit{lang, t, installed, auth_url, line}, note);
}

// ---- Home ----

std::optional<std::string> Home::version() const { return version_line(lang, installed); }

std::string Home::transfer(std::uint64_t done, std::uint64_t total) const {
    return transfer_line(lang, done, total, launcher->reconnecting(), speed);
}

Shown Home::shown() const {
    // The lock is held for the whole job_status call, so the board's fields are read together.
    if (job != NO_JOB) {
        std::lock_guard lock(board->mutex);
        return job_status(lang, board->board, launcher->received_bytes(), fresh, installed, launcher->reconnecting(),
                          speed);
    }
    // A running check shows the same title as job phase 0, with the version.
    if (check_rx)
        return Shown::plain(texts(lang)[14], version());
    return note_status(lang, note, installed, auth_url);
}

const Shown& Home::frame_status() const {
    // The cache lives behind a pointer so that this const method can update it.
    KeptStatus& kept = *kept_status;
    // What the status is made from: the note, a check, or a job's phase, whose checking (0) and
    // removing (4) show static texts and whose transfer, verifying and repairing (1 to 3) move.
    std::uint8_t source = 0;
    if (job != NO_JOB) {
        std::lock_guard lock(board->mutex);
        const std::uint8_t phase = board->board.phase;
        // Phases 1 to 3 rebuild every frame. Clearing made makes the next call rebuild from
        // scratch, even when the other keys still match.
        if (phase >= 1 && phase <= 3) {
            // Its numbers move: made again every frame, into the kept strings' storage, so
            // that it allocates nothing once they have grown.
            kept.made = false;
            remake_job_status(kept.shown, lang, board->board, launcher->received_bytes(), fresh, installed,
                              launcher->reconnecting(), speed);
            return kept.shown;
        }
        // Source codes: 0 the note, 1 job phase 0, 2 any other job phase, 3 a check.
        source = phase == 0 ? 1 : 2;
    } else if (check_rx) {
        source = 3;
    }
    // The status is rebuilt only when one of its inputs changed; switching language, for example,
    // rebuilds it on the next frame.
    if (!kept.made || kept.source != source || kept.lang != lang || kept.note != note || kept.installed != installed ||
        kept.auth_url != auth_url) {
        kept.shown = shown();
        kept.source = source;
        kept.lang = lang;
        kept.note = note;
        kept.installed = installed;
        kept.auth_url = auth_url;
        kept.made = true;
    }
    return kept.shown;
}

MainButton Home::main_button() const {
    const Texts& t = texts(lang);
    // Any activity gives a disabled button with the same text as play.
    const bool occupied = job != NO_JOB || game.has_value() || busy || check_rx.has_value();
    if (occupied)
        return {t[6], std::nullopt, false};
    // Checked before installed, so an available update outranks play: installed with an update
    // gives the update button.
    if (std::holds_alternative<note::Available>(note))
        return {t[79], ACT_UPDATE, true};
    if (std::holds_alternative<note::LauncherTooOld>(note))
        return {t[9], ACT_UPDATE_LAUNCHER, true};
    if (installed)
        return {t[6], ACT_PLAY, true};
    if (std::holds_alternative<note::Failed>(note))
        return {t[8], ACT_UPDATE, true};
    return {t[7], ACT_UPDATE, true};
}

Pill Home::pill() const {
    const PillShape shape = pill_shape();
    // installed is known to be set here, because pill_shape returns this id only when it is.
    if (shape.id == PILL_PLAY_INSTALLED)
        return {shape.id, lang::fill(shape.text, stripped(*installed)), shape.enabled};
    return {shape.id, std::string(shape.text), shape.enabled};
}

PillShape Home::pill_shape() const {
    const Texts& t = texts(lang);
    const bool unoccupied = job == NO_JOB && !game && !busy;
    // Play-the-installed-version is offered only when nothing is going on, an update is available,
    // no check is running and a version is installed.
    if (unoccupied && std::holds_alternative<note::Available>(note) && !check_rx && installed)
        return {PILL_PLAY_INSTALLED, t[83], true};
    // A check not started for play shows text 14, the title also used while checking.
    const bool own_check = check_rx && !check_play;
    // The pill stays disabled during any activity or check, and while the launcher itself is too
    // old.
    const bool enabled = unoccupied && !check_rx && !std::holds_alternative<note::LauncherTooOld>(note);
    return {PILL_CHECK_UPDATES, t[own_check ? 14 : 77], enabled};
}

// ---- Widget colours ----

lumo::Hsla tinted(std::uint32_t rgb, float alpha) { return lumo::rgb(rgb).to_hsla().alpha(alpha); }

namespace {

// Only the background is replaced; the rest of the refinement passes through unchanged.
lumo::StyleRefinement with_background(lumo::StyleRefinement style, lumo::Hsla color) {
    style.background = lumo::Fill(color);
    return style;
}

}  // namespace

lumo::StyleRefinement menu_row_hover(lumo::StyleRefinement style) {
    return with_background(std::move(style), tinted(GOLD, 0.14f));
}
lumo::StyleRefinement gear_hover(lumo::StyleRefinement style) {
    return with_background(std::move(style), tinted(INK, 0.75f));
}
lumo::StyleRefinement version_header_hover(lumo::StyleRefinement style) {
    return with_background(std::move(style), tinted(GOLD, 0.08f));
}
lumo::StyleRefinement main_button_hover(lumo::StyleRefinement style) {
    return with_background(std::move(style), tinted(0xD9BF85, 1.0f));
}
lumo::StyleRefinement confirm_button_hover(lumo::StyleRefinement style) {
    return with_background(std::move(style), tinted(0xB23B2F, 1.0f));
}

// Two stops, at 0 and 1, from the lighter colour to the darker, both at the same opacity.
lumo::Background glass(float opacity) {
    return lumo::Background::linear_gradient(180.0f, {tinted(0x1D1710, opacity), 0.0f},
                                             {tinted(0x0B0907, opacity), 1.0f}, lumo::ColorSpace::Srgb);
}

// When the menu is open it matches gear_hover's 0.75, so hovering changes nothing then.
lumo::Hsla gear_background(bool menu_open) { return tinted(INK, menu_open ? 0.75f : 0.45f); }

// ---- Changelog headings ----

std::string section_title(std::string_view title) {
    // ICU takes the length as int32, so the size is narrowed here.
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(title.data(), static_cast<std::int32_t>(title.size())));
    // The root locale: the same letters whatever the machine's language.
    text.toUpper(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The number is used as given, unlike version_line, which strips a leading 'v'.
std::string version_title(Lang lang, std::string_view number) { return lang::fill(texts(lang)[10], number); }

}  // namespace launcher::window
