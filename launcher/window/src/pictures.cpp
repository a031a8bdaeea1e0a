#include "launcher_window/pictures.hpp"

#include <fmt/format.h>

#include "base/fatal.hpp"
#include "embedded_assets.hpp"

namespace launcher::window {

namespace {

std::span<const std::uint8_t> asset(std::string_view name) {
    if (auto bytes = embedded_asset(name))
        return *bytes;
    base::fatal(fmt::format("ressource absente : {}", name));
}

std::shared_ptr<lumo::Image> svg(std::string text) {
    return std::make_shared<lumo::Image>(
        lumo::Image::from_bytes(lumo::ImageFormat::Svg, std::vector<std::uint8_t>(text.begin(), text.end())));
}

}  // namespace

std::shared_ptr<lumo::Image> icon(std::string_view name) {
    const auto bytes = asset(fmt::format("{}.svg", name));
    return svg(std::string(bytes.begin(), bytes.end()));
}

std::shared_ptr<lumo::Image> logo() {
    const auto bytes = asset("logo.svg");
    std::string text(bytes.begin(), bytes.end());
    constexpr std::string_view DRAWN = "#120e0a";  // the logo is drawn in ink, shown in gold
    constexpr std::string_view SHOWN = "#cbb488";
    for (std::size_t at = text.find(DRAWN); at != std::string::npos; at = text.find(DRAWN, at + SHOWN.size()))
        text.replace(at, DRAWN.size(), SHOWN);
    // An SVG is rasterised at its document size (twice, for sharpness): at the drawing's 4688
    // by 714 that is a 40 MB picture, made before the first frame, for a logo drawn 300 wide.
    // The view box stays, so the drawing scales to the size it is shown at.
    constexpr std::string_view DRAWING_SIZE = R"(width="4688" height="714")";
    const std::size_t size_at = text.find(DRAWING_SIZE);
    if (size_at == std::string::npos)
        base::fatal("logo.svg : taille du dessin absente");
    text.replace(size_at, DRAWING_SIZE.size(), fmt::format(R"(width="{}" height="{}")", LOGO_WIDTH, LOGO_HEIGHT));
    return svg(std::move(text));
}

std::vector<lumo::FontData> embedded_fonts() {
    std::vector<lumo::FontData> fonts;
    fonts.push_back(lumo::FontData::borrowed(asset("NotoSerif-Regular.ttf")));
    fonts.push_back(lumo::FontData::borrowed(asset("NotoSerif-Bold.ttf")));
    return fonts;
}

}  // namespace launcher::window
