#pragma once
// The App's modes: its quit mode byte, whether it is quitting (the shutdown's wait for the quit
// observers), reduced motion, accessibility off, and the cursor-hiding byte. Plain values: what
// a change means (a refresh, a logged spawn) is the App's.

#include <cstdint>

namespace lumo {

class AppModes {
public:
    std::uint8_t quit_mode() const noexcept { return quit_mode_; }
    void set_quit_mode(std::uint8_t mode) noexcept { quit_mode_ = mode; }

    bool is_quitting() const noexcept { return quitting_; }
    void set_quitting(bool quitting) noexcept { quitting_ = quitting; }

    bool reduce_motion() const noexcept { return reduce_motion_; }
    // Whether the value changed.
    bool set_reduce_motion(bool reduce_motion) noexcept {
        if (reduce_motion == reduce_motion_)
            return false;
        reduce_motion_ = reduce_motion;
        return true;
    }

    // Windows opened while it is set publish no accessibility tree.
    bool accessibility_off() const noexcept { return accessibility_off_; }
    void set_accessibility_off(bool off) noexcept { accessibility_off_ = off; }

    std::uint8_t cursor_hide_mode() const noexcept { return cursor_hide_mode_; }

private:
    std::uint8_t quit_mode_ = 0;
    bool quitting_ = false;
    bool reduce_motion_ = false;
    bool accessibility_off_ = false;
    std::uint8_t cursor_hide_mode_ = 2;
};

}  // namespace lumo
