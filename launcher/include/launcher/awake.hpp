// Keeps the Mac from idling into sleep while a long job runs (or, with other options, keeps a
// covered window drawing): a process activity begun through NSProcessInfo and ended when the
// `Awake` is dropped, on whatever thread that happens.
#pragma once

#include <cstdint>
#include <optional>

#include <objc/objc.h>

namespace launcher {

class Awake {
public:
    // NSActivityUserInitiated: no idle system sleep, no sudden or automatic termination; the
    // display may still sleep.
    static constexpr std::uint64_t OPTIONS = 0x00FF'FFFF;
    static constexpr const char* REASON = "Tessal download";

    // None when the activity cannot be begun.
    static std::optional<Awake> hold(std::uint64_t options = OPTIONS, const char* reason = REASON);
    // An activity for the rest of the process: never ended. False when it cannot be begun.
    static bool hold_for_life(std::uint64_t options, const char* reason);

    Awake(Awake&& other) noexcept;
    Awake& operator=(Awake&& other) noexcept;
    Awake(const Awake&) = delete;
    Awake& operator=(const Awake&) = delete;
    ~Awake();

private:
    explicit Awake(id token) : token_(token) {}
    void end();

    id token_ = nil;  // one reference of ours
};

}  // namespace launcher
