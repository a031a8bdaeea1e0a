// Key-context predicates: parsing, then evaluation on a stack built from the first bytes (each
// byte a context holding some of a, b, c), which must end within the fuzzer's time limit.
#include <cstdint>
#include <string_view>
#include <vector>

#include "lumo/runtime/key_context.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t depth = data[0] % 9;
    if (size < 1 + depth)
        return 0;
    std::vector<lumo::KeyContext> stack;
    for (std::size_t i = 0; i < depth; ++i) {
        lumo::KeyContext context;
        const std::uint8_t bits = data[1 + i];
        if (bits & 1)
            context.add(lumo::SharedText(std::string_view("a")));
        if (bits & 2)
            context.add(lumo::SharedText(std::string_view("b")));
        if (bits & 4)
            context.add(lumo::SharedText(std::string_view("c")));
        if (bits & 8)
            context.extend(lumo::KeyContext::new_with_defaults());
        stack.push_back(std::move(context));
    }
    const std::string_view text(reinterpret_cast<const char*>(data) + 1 + depth, size - 1 - depth);
    auto parsed = lumo::KeyBindingContextPredicate::parse(text);
    if (!parsed)
        return 0;
    const std::vector<bool> holds = parsed->eval_prefixes(stack);
    if (holds.size() != stack.size() || (!stack.empty() && holds.back() != parsed->eval(stack)))
        __builtin_trap();
    (void)parsed->is_superset(*parsed);
    return 0;
}
