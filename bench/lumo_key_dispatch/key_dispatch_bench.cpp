// A key press to the action it selects, through the window: 1,000 bindings over contexts
// C0..C19 (one in three without a predicate), the focused element 20 nodes deep with a context
// on each, and a keystroke that 48 bindings match; the best one runs its listener on the
// focused node. Goal beside it: the 50 us a key may take of a 60 Hz frame, as for matching alone
// (the keymap's look-up on the same stack, into storage kept between keys). `allocs_per_key`
// counts operator new calls once warm: the goal is none.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "lumo/platform/window_options.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/runtime/application.hpp"
#include "lumo/runtime/keymap.hpp"
#include "lumo/window/element.hpp"
#include "lumo_test/test_platform.hpp"

namespace {
std::atomic<std::size_t> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
// The replaced new takes its memory from malloc: g++ cannot see that pairing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace lumo;

std::vector<KeyBinding> thousand_bindings();

// The allocations per iteration of what `state` ran since `before`.
void count_allocations(benchmark::State& state, std::size_t before) {
    state.counters["allocs_per_key"] =
        double(allocations.load(std::memory_order_relaxed) - before) / double(state.iterations());
}

constexpr int DEPTH = 20;

struct Act final : ActionBase<Act> {
    static constexpr std::string_view NAME = "bench::KeyAct";
    friend bool operator==(const Act&, const Act&) noexcept { return true; }
};

// A leaf whose prepaint opens the dispatch path the benchmark needs.
struct DeepPath {
    using LayoutState = std::monostate;
    using PrepaintData = std::monostate;
    FocusId focus;
    std::shared_ptr<std::size_t> handled;
    std::optional<ElementId> id() const { return std::nullopt; }
    std::pair<LayoutId, LayoutState> request_layout(const std::optional<GlobalElementId>&, Window& window, App&) {
        Style style;
        style.size = {Length(px(4)), Length(px(4))};
        return {window.request_layout(style, {}), {}};
    }
    PrepaintData prepaint(const std::optional<GlobalElementId>&, Bounds<Pixels>, LayoutState&, Window& window, App&) {
        DispatchTree& tree = window.next_dispatch_tree();
        for (int depth = 0; depth < DEPTH; ++depth) {
            tree.push_node();
            KeyContext context;
            context.add(SharedText(fmt::format("C{}", depth)));
            tree.set_key_context(std::move(context));
        }
        tree.set_focus_id(focus);
        tree.on_action(action_type_id<Act>(),
                       std::make_shared<UniqueFunction<void(const Action&, DispatchPhase, Window&, App&)>>(
                           [handled = handled](const Action&, DispatchPhase phase, Window&, App&) {
                               if (phase == DispatchPhase::Bubble)
                                   ++*handled;
                           }));
        for (int depth = 0; depth < DEPTH; ++depth)
            tree.pop_node();
        return {};
    }
    void paint(const std::optional<GlobalElementId>&, Bounds<Pixels>, LayoutState&, PrepaintData&, Window&, App&) {}
};

struct DeepView {
    FocusId focus;
    std::shared_ptr<std::size_t> handled;
    AnyElement render(Window&, Context<DeepView>&) { return AnyElement(DeepPath{focus, handled}); }
};

void BM_KeyToAction(benchmark::State& state) {
    auto platform = std::make_shared<lumo_test::TestPlatform>();
    Application application = Application::with_platform(platform);
    AppCell::RefMut app = application.cell()->borrow_mut();

    app->bind_keys(thousand_bindings());

    FocusHandle focus = app->focus_handle();
    auto handled = std::make_shared<std::size_t>(0);
    WindowOptions options;
    options.window_bounds = WindowBounds::Windowed({{px(0), px(0)}, {px(800), px(600)}});
    auto window = app->open_window(std::move(options), [&](Window&, App& inner_app) {
        return inner_app.new_entity<DeepView>([&](Context<DeepView>&) { return DeepView{focus.id(), handled}; });
    });
    KeyDownEvent event{*Keystroke::parse("ctrl-k"), false, false};
    (void)app->update_window(*window, [&](const AnyView&, Window& w, App& a) {
        w.focus(focus, a);
        std::move(w.draw(a)).clear(a);
        w.dispatch_key_event(AnyKeyEvent(event), a);  // warm: the window's dispatch storage grows once
        const std::size_t before = allocations.load(std::memory_order_relaxed);
        for (auto _ : state)
            w.dispatch_key_event(AnyKeyEvent(event), a);
        count_allocations(state, before);
    });
    if (*handled != static_cast<std::size_t>(state.iterations()) + 1)
        state.SkipWithError("the key did not reach its action");
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("goal: under 50 us per key");
}
BENCHMARK(BM_KeyToAction)->Unit(benchmark::kMicrosecond);

// The keymap's look-up alone, on the stack the window builds for the focused node.
void BM_MatchKey(benchmark::State& state) {
    Keymap keymap;
    keymap.add_bindings(thousand_bindings());
    std::vector<KeyContext> stack(DEPTH);
    for (int depth = 0; depth < DEPTH; ++depth)
        stack[static_cast<std::size_t>(depth)].add(SharedText(fmt::format("C{}", depth)));
    const Keystroke input[] = {*Keystroke::parse("ctrl-k")};
    std::size_t found = 0;
    BindingMatches result;  // kept between keys, as the window keeps it
    keymap.bindings_for_input(input, stack, result);
    const std::size_t before = allocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        keymap.bindings_for_input(input, stack, result);
        found = result.positions.size();
        benchmark::DoNotOptimize(found);
    }
    count_allocations(state, before);
    state.counters["matched"] = double(found);
    if (found == 0)
        state.SkipWithError("the key matched no binding");
    state.SetLabel("goal: under 50 us per key");
}
BENCHMARK(BM_MatchKey)->Unit(benchmark::kMicrosecond);

// 1,000 bindings over contexts C0..C19, one in three without a predicate; every hundredth and
// every ctrl-k of the alphabet's turns is ctrl-k.
std::vector<KeyBinding> thousand_bindings() {
    std::vector<KeyBinding> bindings;
    const std::string keys = "abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < 1000; ++i) {
        std::string keystroke = fmt::format("ctrl-{}", keys[static_cast<std::size_t>(i) % keys.size()]);
        if (i % 100 == 0)
            keystroke = "ctrl-k";
        if (i % 3 == 0)
            bindings.emplace_back(keystroke, Act{});
        else
            bindings.emplace_back(keystroke, Act{}, std::string_view(fmt::format("C{}", i % DEPTH)));
    }
    return bindings;
}

}  // namespace

BENCHMARK_MAIN();
