// A small program on the framework's macOS entry: one window of divs, a line of text and an
// image. A click on the card prints "clicked" on standard output; the key q quits.
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "lumo/elements/div.hpp"
#include "lumo/elements/img.hpp"
#include "lumo/elements/text.hpp"
#include "lumo/platform/window_options.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo_platform/application.hpp"

namespace {

using namespace lumo;

// The action has no fields, so any two Quits are equal; the key binding in main sends it.
struct Quit final : ActionBase<Quit> {
    static constexpr std::string_view NAME = "sample_window::Quit";
    friend bool operator==(const Quit&, const Quit&) noexcept { return true; }
};

// A 16x16 blue square, laid out at 32x32.
std::shared_ptr<RenderImage> blue_square() {
    ImageFrame frame;
    frame.width = 16;
    frame.height = 16;
    for (int i = 0; i < 16 * 16; ++i)
        frame.pixels.insert(frame.pixels.end(), {255, 0, 0, 255});  // B, G, R, A
    SmallVec<ImageFrame, 1> frames;
    frames.push_back(std::move(frame));
    return std::make_shared<RenderImage>(std::move(frames));
}

struct SampleView {
    // Made once per view, so each render hands img the same image.
    std::shared_ptr<RenderImage> picture = blue_square();

    AnyElement render(Window&, Context<SampleView>&) {
        // The layout is a red 20x20 card at the top left, the 32x32 image just right of it at x
        // 20, and black text at (4, 40), all on a green background.
        return AnyElement(
            div()
                .size_full()
                .bg(hsla(1.0f / 3, 1.0f, 0.5f, 1.0f))
                .child(div()
                           .id(ElementId::name("card"))
                           .absolute()
                           .top(Length(px(0)))
                           .left(Length(px(0)))
                           .w(Length(px(20)))
                           .h(Length(px(20)))
                           .bg(hsla(0.0f, 1.0f, 0.5f, 1.0f))
                           .on_click([](const ClickEvent& click, Window&, App&) {
                               // Only a mouse click has a position; the press position is printed
                               // with no decimals, as "clicked 10 10".
                               if (const MouseClickEvent* mouse = click.mouse())
                                   std::printf("clicked %.0f %.0f\n", mouse->down.position.x.value,
                                               mouse->down.position.y.value);
                               // The flush is needed because standard output read through a pipe
                               // is fully buffered, and the reader is waiting for this line.
                               std::fflush(stdout);
                           }))
                .child(
                    img(picture).absolute().top(Length(px(0))).left(Length(px(20))).w(Length(px(32))).h(Length(px(32))))
                .child(div()
                           .absolute()
                           .top(Length(px(40)))
                           .left(Length(px(4)))
                           .text_color(hsla(0.0f, 0.0f, 0.0f, 1.0f))
                           .child("Tessal")));
    }
};

}  // namespace

int main() {
    lumo_platform::application(nullptr).run([](App& app) {
        app.bind_keys({KeyBinding("q", Quit())});
        // Global listeners hear both phases; one dispatch is one bubble.
        app.on_action(action_type_id<Quit>(), [](const Action&, DispatchPhase phase, App& listener_app) {
            // Quitting only in the bubble phase quits once for each press of q.
            if (phase == DispatchPhase::Bubble)
                listener_app.quit();
        });
        WindowOptions options;
        options.window_bounds = WindowBounds::Windowed({{px(0), px(0)}, {px(200), px(120)}});
        // The title is the window's name, which is what a search by name matches.
        options.titlebar = TitlebarOptions{SharedText("Lumo sample"), false, std::nullopt};
        auto opened = app.open_window(std::move(options), [](Window&, App& window_app) {
            return window_app.new_entity<SampleView>([](Context<SampleView>&) { return SampleView{}; });
        });
        // When the window cannot open, the error goes to standard error and the app quits, so the
        // program does not keep running with no window.
        if (!opened) {
            std::string_view message = opened.error().message();
            std::fprintf(stderr, "sample_window: %.*s\n", static_cast<int>(message.size()), message.data());
            app.quit();
        }
    });
    // The exit status is 0 even when the window failed to open.
    return 0;
}
