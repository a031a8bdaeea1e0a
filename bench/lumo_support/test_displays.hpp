#pragma once
// The stand-in's one display, 1920 by 1080, at the scale a benchmark asks for.
#include "macos_services/testing/displays.hpp"

namespace lumo_bench {

inline void use_display_at_scale(float scale) {
    macos_services::testing::TestDisplay display;
    display.bounds = {{0, 0}, {1920, 1080}};
    display.screen = macos_services::testing::TestScreen{{{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1055}}, scale};
    macos_services::testing::set_displays({display});
}

}  // namespace lumo_bench
