#pragma once
// MacDispatcher: the framework's tasks on Grand Central Dispatch. Main-thread work goes to the
// main queue, background work to the global queue of its priority, delayed work to the high
// queue once its time has come, and real-time work to a thread of its own with the audio
// scheduling policies. It keeps no state: every operation works on GCD and the calling thread.

#include <cstdint>
#include <string_view>

#include "lumo/platform/platform_dispatcher.hpp"
#include "lumo/support/error.hpp"
#include "lumo/support/unique_function.hpp"

namespace lumo_macos {

// prevent_app_nap's activity options (NSActivityOptions, a uint64_t): every user-initiated flag
// except the one that disables idle system sleep.
inline constexpr std::uint64_t APP_NAP_ACTIVITY_OPTIONS = 0xEFFFFF;
// The framework's interface gives no reason: this one is shown for the activity.
inline constexpr std::string_view APP_NAP_REASON = "Lumo keeps the application responsive";

// The GCD global queue identifier for a priority byte; RealtimeAudio has none (fatal).
long global_queue_priority(lumo::Priority priority);

// The time-constraint policy of an audio thread, in Mach ticks, for a timebase numer/denom.
struct AudioTimeConstraint {
    std::uint32_t period;
    std::uint32_t computation;
    std::uint32_t constraint;
};
AudioTimeConstraint audio_time_constraint(std::uint32_t numer, std::uint32_t denom);

// Puts the calling thread under the extended, precedence and time-constraint policies of an
// audio thread, stopping at the first that fails.
lumo::Result<void> set_audio_thread_priority();

// An activity assertion of the process info object, ended when the returned guard is reset or
// dropped.
class MacActivity {
public:
    static lumo::Guard begin(std::string_view reason, std::uint64_t options);
};

class MacDispatcher final : public lumo::PlatformDispatcher {
public:
    bool is_main_thread() override;
    void dispatch(lumo::Runnable runnable, lumo::Priority priority) override;
    void dispatch_on_main_thread(lumo::Runnable runnable, lumo::Priority priority) override;
    void dispatch_after(lumo::Duration delay, lumo::Runnable runnable) override;
    void dispatch_on_main_thread_when_idle(lumo::Runnable runnable) override;
    void spawn_realtime(lumo::UniqueFunction<void()> function) override;
    lumo::Instant now() override;
    lumo::Guard increase_timer_resolution() override;
    lumo::Guard prevent_app_nap() override;
};

}  // namespace lumo_macos
