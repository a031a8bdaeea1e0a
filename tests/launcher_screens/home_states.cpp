// home_states STATE LANG FILE: the launcher's window, started as the launcher starts it, showing
// one state of the Home view, then taken by the launcher's own capture into FILE (which prints
// "capture : FILE" and ends the program). The distribution server is UZO_DL_URL; the data
// folder is UZO_LAUNCHER_DIR. The state replaces what the start-up check, the changelog fetch
// and the first install would bring, so that each picture shows just its state; "installing"
// is that first install itself.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "distrib/deployment.hpp"
#include "launcher/lang.hpp"
#include "launcher_window/start_up.hpp"
#include "lumo/elements/image_loaders.hpp"
#include "lumo/runtime/asset_cache.hpp"
#include "lumo_platform/application.hpp"

namespace {

using namespace launcher;
using namespace launcher::window;
using namespace std::chrono_literals;
using ShownState = std::function<void(Home&, lumo::Context<Home>&)>;

distrib::Changelog changelog() {
    distrib::Changelog c;
    for (int i = 0; i < 14; ++i)
        c.versions.push_back(
            {"v1." + std::to_string(14 - i),
             "2026-11-" + std::to_string(28 - i),
             {{"Nouveautés",
               {"La forge brille plus fort au crépuscule.",
                "Les cascades gèlent en hiver, et les passages cachés derrière elles s'ouvrent aux plus patients."}},
              {"Corrections", {"Le son des cloches ne se coupe plus au loin."}}}});
    return c;
}

void installed(Home& h) { h.installed = "v1.0.0"; }

// Holds a check that never answers: the view shows it in flight.
std::optional<OneshotSender<std::expected<Freshness, Error>>> pending_check;

// Whether every picture the view shows has been converted for drawing.
bool images_ready(Home& h, lumo::Context<Home>& cx) {
    std::vector<std::shared_ptr<lumo::Image>> shown = {h.logo, h.gear, h.paintings.at(h.splash)};
    if (h.changelog)
        shown.insert(shown.end(), {h.chevron_down, h.chevron_right});
    for (const auto& image : shown) {
        auto& load = cx.app().asset_cache().entry<lumo::AssetLogger<lumo::ImageDecoder>>(image, cx.app());
        if (!load.read(cx.entity_id()))
            return false;
    }
    return true;
}

const std::map<std::string, ShownState>& states() {
    static const std::map<std::string, ShownState> all = {
        {"up-to-date", [](Home& h, auto&) { installed(h), h.note = note::UpToDate{}; }},
        {"checking",
         [](Home& h, auto&) {
             installed(h);
             auto [sender, receiver] = oneshot<std::expected<Freshness, Error>>();
             pending_check.emplace(std::move(sender));
             h.check_rx.emplace(std::move(receiver));
         }},
        // The install the start-up began, from the test's server, whose large object stalls.
        {"installing", [](Home&, auto&) {}},
        {"update-available", [](Home& h, auto&) { installed(h), h.note = note::Available{"v1.1.0"}; }},
        {"failed",
         [](Home& h, auto&) {
             installed(h);
             h.note = note::Failed{Operation::Update, std::make_shared<const Error>(Error::HttpStatus{
                                                          "https://dl.example/live.json", 503, std::nullopt})};
         }},
        {"launcher-too-old", [](Home& h, auto&) { installed(h), h.note = note::LauncherTooOld{}; }},
        {"not-installed", [](Home& h, auto&) { h.installed.reset(), h.note = note::Uninstalled{}; }},
        {"repaired", [](Home& h, auto&) { installed(h), h.note = note::Repaired{3}; }},
        {"launching", [](Home& h, auto&) { installed(h), h.note = note::Launching{}; }},
        {"signed-in",
         [](Home& h, auto&) {
             installed(h);
             h.account = SignedIn{"ada@tessal.example"};
             h.note = note::SignInSucceeded{"ada@tessal.example"};
             h.overlay = GearMenu{};
         }},
        {"menu",
         [](Home& h, auto&) {
             installed(h);
             h.account = SignedOut{};
             h.overlay = GearMenu{};
         }},
        {"news",
         [](Home& h, auto&) {
             installed(h);
             h.changelog = changelog();
             h.expanded = {0, 1};
             h.news_open = true;
         }},
        {"reinstall", [](Home& h, auto&) { installed(h), h.overlay = Confirm{JOB_REINSTALL}; }},
        {"uninstall",
         [](Home& h, auto&) {
             installed(h);
             h.uninstall_size = 1'288'490'189;
             h.overlay = Confirm{JOB_UNINSTALL};
         }},
    };
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || !states().contains(argv[1]) || !lang::from_code(argv[2])) {
        std::fputs("usage: home_states STATE fr|en FILE\n", stderr);
        return 2;
    }
    const ShownState& state = states().at(argv[1]);
    const char* url = std::getenv("UZO_DL_URL");
    const char* folder = std::getenv("UZO_LAUNCHER_DIR");
    if (url == nullptr || folder == nullptr) {
        std::fputs("home_states: UZO_DL_URL and UZO_LAUNCHER_DIR must be set\n", stderr);
        return 2;
    }
    const auto& key = distrib::deployment::PUBLIC_KEY;
    Launcher engine(url, std::filesystem::path(folder) / "game", distrib::Platform::MacosArm64,
                    std::vector<std::uint8_t>(key.begin(), key.end()));
    WindowFlags flags;
    flags.lang = lang::from_code(argv[2]);
    const std::filesystem::path picture = argv[3];
    HomeTuning tuning;
    tuning.running_executable = [] { return std::optional<std::filesystem::path>(); };
    StartUp start{std::move(engine), folder, std::move(flags), true, distrib::Platform::MacosArm64, std::move(tuning)};
    draw_while_covered();
    lumo_platform::application(nullptr)
        .with_quit_mode(static_cast<std::uint8_t>(lumo::QuitMode::OnLastWindowClose))
        .run([&](lumo::App& app) {
            open_launcher_window(app, std::move(start));
            const lumo::AnyWindowHandle window = app.windows().front();
            (void)app.update_window(window, [&](const lumo::AnyView& root, lumo::Window&, lumo::App& window_app) {
                window_app.update_entity(*root.downcast<Home>(), [&](Home& h, lumo::Context<Home>& cx) {
                    // Nothing the start-up asked for may land on the state: its check, its
                    // changelog, or the install it starts when nothing is installed (whose thread
                    // goes on unheard), unless the state is that install.
                    h.check_rx.reset();
                    h.changelog_rx.reset();
                    if (std::string_view(argv[1]) != "installing") {
                        h.job = NO_JOB;
                        h.board = std::make_shared<SharedBoard>();
                    }
                    h.note = note::Nothing{};
                    state(h, cx);
                    cx.notify();
                    // Images reach the screen once converted in the background: the capture is
                    // asked for a few frames after the last of them is ready.
                    cx.spawn_in(window,
                                [picture](lumo::WeakEntity<Home>& weak,
                                          lumo::AsyncWindowContext& acx) -> task_runtime::Future<void> {
                                    for (bool asked = false; !asked;) {
                                        co_await acx.app().background_executor().timer(50ms);
                                        if (!weak.update_in(
                                                acx, [&](Home& home, lumo::Window&, lumo::Context<Home>& home_cx) {
                                                    if (!images_ready(home, home_cx))
                                                        return;
                                                    const auto elapsed =
                                                        home_cx.app().background_executor().now() - home.started;
                                                    home.capture = Capture{picture, elapsed + 300ms};
                                                    asked = true;
                                                }))
                                            co_return;
                                    }
                                })
                        .detach();
                });
            });
        });
}
