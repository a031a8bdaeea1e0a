#pragma once
// The views the steady-frame allocation tests draw: rows of labelled buttons (divs with ids,
// hover styles and click listeners around a text, every other label long enough to wrap)
// under a picture, and a list of thousands of rows, rebuilt every frame as views are.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lumo/elements/div.hpp"
#include "lumo/elements/img.hpp"
#include "lumo/elements/interactive_element.hpp"
#include "lumo/elements/text.hpp"
#include "lumo/runtime/app.hpp"

namespace lumo_test {

struct SteadyFrameView {
    static constexpr std::size_t ROWS = 40;

    lumo::SharedText font_family;
    std::vector<lumo::SharedText> labels;
    std::shared_ptr<lumo::RenderImage> picture = solid_image(64, 32);
    std::shared_ptr<int> clicks = std::make_shared<int>(0);

    explicit SteadyFrameView(lumo::SharedText font) : font_family(std::move(font)) {
        for (std::size_t i = 0; i < ROWS; ++i)
            labels.emplace_back("Ligne " + std::to_string(i) +
                                (i % 2 == 0 ? " du tableau" : " du tableau, assez longue pour passer à la ligne"));
    }

    static std::shared_ptr<lumo::RenderImage> solid_image(std::uint32_t w, std::uint32_t h) {
        lumo::ImageFrame frame;
        frame.width = w;
        frame.height = h;
        frame.pixels.assign(std::size_t(w) * h * 4, 200);
        lumo::SmallVec<lumo::ImageFrame, 1> frames;
        frames.push_back(std::move(frame));
        return std::make_shared<lumo::RenderImage>(std::move(frames));
    }

    lumo::AnyElement render(lumo::Window&, lumo::Context<SteadyFrameView>&) {
        using namespace lumo;
        Div root = div();
        root.size_full().flex().flex_col().font_family(font_family);
        root.child(img(picture).w(px(64)).h(px(32)));
        for (std::size_t i = 0; i < ROWS; ++i) {
            Stateful<Div> row = div().id(ElementId::integer(i));
            row.flex().w(px(200)).bg(Hsla{0.6f, 0.3f, 0.2f, 1.0f});
            row.hover([](StyleRefinement style) {
                style.background = Background::solid_color(Hsla{0.6f, 0.3f, 0.4f, 1.0f});
                return style;
            });
            row.on_click([clicks = clicks](const ClickEvent&, Window&, App&) { ++*clicks; });
            row.child(labels[i]);
            root.child(std::move(row));
        }
        return AnyElement(std::move(root));
    }
};

// Two thousand rows, each a div around a text, in one scrolled list: the lists of a parent with
// thousands of children are kept between frames too.
struct ManyRowsView {
    static constexpr std::size_t ROWS = 2000;
    std::vector<lumo::SharedText> labels;

    ManyRowsView() {
        for (std::size_t n = 6; n < 26; ++n)
            labels.emplace_back(std::string(n, 'm'));
    }

    lumo::AnyElement render(lumo::Window&, lumo::Context<ManyRowsView>&) {
        using namespace lumo;
        Div list = div();
        list.size_full().flex().flex_col().overflow_y_scroll();
        for (std::size_t i = 0; i < ROWS; ++i) {
            Div row = div();
            row.flex().items_center().h(px(20)).px(px(6)).bg(Hsla{0.6f, 0.3f, i % 2 == 0 ? 0.2f : 0.25f, 1.0f});
            row.child(labels[i % labels.size()]);
            list.child(std::move(row));
        }
        return AnyElement(std::move(list));
    }
};

}  // namespace lumo_test
