// Spawn + complete of tasks, and arena allocation against new/delete.
//
// - Runtime/SpawnRun: a bare task_runtime task through a plain queue (the runtime's own cost).
// - Foreground/SpawnComplete: ForegroundExecutor tasks queued on the main queue of the
//   deterministic dispatcher and run there.
// - Background/SpawnComplete: BackgroundExecutor tasks on the threaded dispatcher's workers,
//   awaited from the benchmark thread.
// - Arena/Alloc vs NewDelete/Alloc: a frame of small values with destructors, cleared at once.

#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <vector>

#include "task_runtime/block.hpp"
#include "task_runtime/future.hpp"
#include "task_runtime/task.hpp"

#include "lumo/platform/executor.hpp"
#include "lumo/runtime/arena.hpp"
#include "lumo_test/test_dispatcher.hpp"
#include "lumo_test/threaded_dispatcher.hpp"

namespace {

using task_runtime::Future;

// The smallest coroutine body, so each benchmark below measures the spawning, scheduling and
// running of a task rather than the work inside it.
Future<int> add(int a, int b) { co_return a + b; }

void Runtime_SpawnRun(benchmark::State& state) {
    std::deque<task_runtime::Runnable> queue;
    for (auto _ : state) {
        // spawn returns the runnable and the task handle; the schedule callback given here only
        // pushes the runnable onto the local deque, so scheduling costs one push_back.
        auto [runnable, task] = task_runtime::spawn(
            add(1, 2), [&queue](task_runtime::Runnable r) { queue.push_back(std::move(r)); },
            task_runtime::TaskMetadata{std::source_location::current(), {}});
        runnable.schedule();
        // The previous iteration popped its runnable, so after schedule() the deque holds exactly
        // this one and front() is it.
        queue.front().run();
        queue.pop_front();
        // The coroutine has already run, so block_on only collects the sum (3) from the task.
        benchmark::DoNotOptimize(task_runtime::block_on(task));
    }
}
BENCHMARK(Runtime_SpawnRun);

void Foreground_SpawnComplete(benchmark::State& state) {
    const auto batch = static_cast<int>(state.range(0));
    auto dispatcher = std::make_shared<lumo_test::TestDispatcher>();
    lumo::ForegroundExecutor foreground(dispatcher);
    std::vector<task_runtime::Task<int>> tasks;
    // Reserved once outside the timed loop; clear() keeps the capacity, so the vector's own
    // storage is not reallocated per iteration.
    tasks.reserve(batch);
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            tasks.push_back(foreground.spawn(add(i, 1)));
        // Foreground tasks are only queued on the test dispatcher; they run here on the benchmark
        // thread, before block_on reads their results.
        dispatcher->run_until_parked();
        for (auto& task : tasks)
            benchmark::DoNotOptimize(task_runtime::block_on(task));
        tasks.clear();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(Foreground_SpawnComplete)->Arg(1000);

void Background_SpawnComplete(benchmark::State& state) {
    const auto batch = static_cast<int>(state.range(0));
    // Four worker threads pick up tasks as they are spawned, so there is no explicit run step;
    // block_on waits for each result in turn.
    auto dispatcher = std::make_shared<lumo_test::ThreadedDispatcher>(4);
    lumo::BackgroundExecutor background(dispatcher);
    std::vector<task_runtime::Task<int>> tasks;
    tasks.reserve(batch);
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            tasks.push_back(background.spawn(add(i, 1)));
        for (auto& task : tasks)
            benchmark::DoNotOptimize(task_runtime::block_on(task));
        tasks.clear();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
// The work happens on the worker threads, so real time is used instead of the benchmark thread's
// CPU time.
BENCHMARK(Background_SpawnComplete)->Arg(1000)->UseRealTime();

// An element-sized value with a destructor that must run.
struct Value {
    explicit Value(int v) : payload{v, v, v, v, v, v, v, v} {}
    // Reading the payload in the destructor makes every clear actually run 10,000 destructors.
    ~Value() { benchmark::DoNotOptimize(payload[0]); }
    int payload[8];
    Value* next = nullptr;
};

void Arena_Alloc(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    lumo::Arena arena(lumo::ARENA_CHUNK_SIZE);
    std::vector<lumo::ArenaBox<Value>> boxes;
    boxes.reserve(count);
    for (auto _ : state) {
        for (int i = 0; i < count; ++i)
            boxes.push_back(arena.alloc([i] { return Value(i); }));
        benchmark::DoNotOptimize(boxes.back()->payload[0]);
        // The boxes are dropped before the arena is cleared, so no box is still held when its
        // storage is reset for the next iteration.
        boxes.clear();
        arena.clear();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(Arena_Alloc)->Arg(10000);

void NewDelete_Alloc(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<Value>> values;
    values.reserve(count);
    for (auto _ : state) {
        for (int i = 0; i < count; ++i)
            values.push_back(std::make_unique<Value>(i));
        benchmark::DoNotOptimize(values.back()->payload[0]);
        // Each clear runs every destructor and frees every value one at a time, the cost the
        // arena's single clear is compared against.
        values.clear();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(NewDelete_Alloc)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
