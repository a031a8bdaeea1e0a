// The windowed launcher's start-up, in its order: the command line, the no-focus mode, then
// (once launching has finished) the fonts, the window and the activation.
#include "launcher_window/start_up.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/fatal.hpp"
#include "base/utf8.hpp"
#include "launcher/awake.hpp"
#include "launcher_window/pictures.hpp"
#include "lumo/platform/platform.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/support/float.hpp"
#include "lumo/text/text_system.hpp"

namespace launcher::window {

namespace {

constexpr std::string_view CAPTURE_AFTER = "--capture-after";
constexpr std::string_view CAPTURE = "--capture";
constexpr std::string_view LANG = "--lang";

// The value after the first occurrence of `flag` that has one; a flag in last position is
// not an occurrence.
const std::string* value_of(const std::vector<std::string>& arguments, std::string_view flag) {
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == flag)
            return &arguments[i + 1];
    return nullptr;
}

// Whether `text` is a decimal float as C++'s from_chars reads one, whole: an optional minus
// sign, then digits with an optional point (one digit at least) and an optional exponent, or a
// spelling of infinity or NaN (any case, no payload).
bool is_decimal_float(std::string_view text) {
    if (text.starts_with('-'))
        text.remove_prefix(1);
    for (std::string_view word : {"inf", "infinity", "nan"})
        if (base::equals_ignoring_ascii_case(text, word))
            return true;
    std::size_t i = 0;
    const auto skip_digits = [&] {
        const std::size_t first = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - first;
    };
    std::size_t digits = skip_digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        digits += skip_digits();
    }
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (skip_digits() == 0)
            return false;
    }
    return i == text.size();
}

// The standard decimal float syntax of a 32-bit float: an optional sign, digits with an
// optional point and exponent, or a spelling of infinity or NaN (any case); nothing around it.
// A value beyond the float's range is an infinity, one below it a zero. (Floats are read by
// strtof once the syntax is checked: not every standard library has from_chars for floats.
// strtof rounds as from_chars does and reads the C locale's decimal point, which nothing here
// changes.)
std::optional<float> parse_float(std::string_view text) {
    std::string_view body = text;
    if (body.starts_with('+')) {
        body.remove_prefix(1);
        if (body.starts_with('-'))
            return std::nullopt;
    }
    if (!is_decimal_float(body))
        return std::nullopt;
    const std::string terminated(body);
    char* end = nullptr;
    const float value = std::strtof(terminated.c_str(), &end);
    if (end != terminated.c_str() + terminated.size())
        return std::nullopt;
    return value;
}

// Seconds to a duration rounded to the nearest nanosecond. An infinite or huge delay saturates
// at the longest duration instead of overflowing.
std::chrono::nanoseconds to_duration(float seconds) {
    return std::chrono::nanoseconds(
        lumo::saturating_cast<std::int64_t>(std::round(static_cast<double>(seconds) * 1e9)));
}

}  // namespace

float capture_delay_seconds(std::string_view value) {
    if (!base::utf8::is_valid(value))
        return DEFAULT_CAPTURE_DELAY;
    const std::optional<float> parsed = parse_float(value);
    if (!parsed)
        return DEFAULT_CAPTURE_DELAY;
    // NaN and negative values give 0.
    return std::fmax(*parsed, 0.0f);
}

WindowFlags parse_window_flags(const std::vector<std::string>& arguments) {
    WindowFlags flags;
    flags.all = arguments;
    // 1. The delay.
    const std::string* delay_text = value_of(arguments, CAPTURE_AFTER);
    const float delay = delay_text ? capture_delay_seconds(*delay_text) : DEFAULT_CAPTURE_DELAY;
    // 2. The capture.
    if (const std::string* path = value_of(arguments, CAPTURE))
        flags.capture = Capture{std::filesystem::path(*path), to_duration(delay)};
    // 3. The kept arguments.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == LANG || argument == CAPTURE_AFTER || argument == CAPTURE)
            ++i;
        else
            flags.kept.push_back(argument);
    }
    // 4. The language.
    if (const std::string* code = value_of(arguments, LANG); code && base::utf8::is_valid(*code))
        flags.lang = lang::from_code(*code);
    return flags;
}

bool no_focus_asked(const char* value) { return value != nullptr && std::string_view(value) == "1"; }

std::string title() {
    const char* task = std::getenv("UZO_TASK");
    if (task == nullptr || *task == '\0' || !base::utf8::is_valid(task))
        return "Tessal Launcher";
    return fmt::format("Tessal Launcher — {}", task);
}

lumo::WindowOptions window_options(lumo::Bounds<lumo::Pixels> bounds, std::string title_text, bool focus) {
    lumo::WindowOptions options;
    options.window_bounds = lumo::WindowBounds::Windowed(bounds);
    options.display_id = std::nullopt;
    options.titlebar = lumo::TitlebarOptions{lumo::SharedText(title_text), true,
                                             lumo::Point<lumo::Pixels>{lumo::px(16), lumo::px(16)}};
    options.min_frame_interval = std::chrono::nanoseconds(33'333'000);
    options.focus = focus;
    options.show = true;
    options.kind = lumo::WindowKind::Normal;
    options.is_movable = true;
    options.is_resizable = false;
    options.is_minimizable = true;
    // The whole view counts as opaque for titlebar moves: the Home view's drag area moves it.
    options.content_blocks_titlebar_drag = true;
    options.window_decorations = std::nullopt;
    options.window_background = lumo::WindowBackgroundAppearance::Opaque;
    options.window_min_size = std::nullopt;
    options.app_id = std::nullopt;
    options.tabbing_identifier = std::nullopt;
    options.icon = nullptr;
    return options;
}

void draw_while_covered() {
    if (::setenv("UZO_DRAW_OCCLUDED", "1", 1) != 0)
        base::fatal(fmt::format("setenv UZO_DRAW_OCCLUDED : {}", std::strerror(errno)));
    // NSActivityUserInitiatedAllowingIdleSystemSleep | NSActivityLatencyCritical, never ended.
    (void)Awake::hold_for_life(0xFF00EFFFFF, "agent launcher drawn while covered");
}

void open_launcher_window(lumo::App& app, StartUp start) {
    // 1. This framework has no ready-made component library to initialise.
    // 2. The fonts, regular then bold.
    if (auto added = app.text_system()->add_fonts(embedded_fonts()); !added)
        base::fatal(fmt::format("Noto Serif embarquée : {}", added.error().message()));
    // 3, 4. Bounds, title and options.
    const auto bounds =
        lumo::centered_bounds(app.platform(), std::nullopt, {lumo::px(WINDOW_WIDTH), lumo::px(WINDOW_HEIGHT)});
    lumo::WindowOptions options = window_options(bounds, title(), !start.no_focus);
    // 5. The window, its root the Home view; the first frame is drawn before it returns.
    auto opened = app.open_window(std::move(options), [&start](lumo::Window& window, lumo::App& window_app) {
        return window_app.new_entity<Home>([&](lumo::Context<Home>& cx) {
            return Home::create(
                std::move(start.launcher), start.platform, std::move(start.data_folder),
                WindowArguments{std::move(start.flags.kept), start.flags.lang, std::move(start.flags.all)},
                std::move(start.flags.capture), window, cx, std::move(start.tuning));
        });
    });
    if (!opened)
        base::fatal(fmt::format("fenêtre du launcher : {}", opened.error().message()));
    // 6. In front of the other applications, unless without focus.
    if (!start.no_focus)
        app.activate(true);
}

}  // namespace launcher::window
