// Key contexts and the context predicate: parsing (trees and errors), evaluation on context
// stacks, the superset rule, and the nesting limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lumo/runtime/key_context.hpp"
#include "runtime/key_context_depth.hpp"

namespace {

using lumo::KeyContext;
using Predicate = lumo::KeyBindingContextPredicate;

// The tree as text: a, a == b, Not(a), And(a, b) ...
std::string show(const Predicate& p) {
    // Equal and NotEqual print their two names directly; the other nodes recurse through their
    // operands.
    return std::visit(
        [](const auto& node) -> std::string {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, Predicate::Identifier>)
                return node.name.str();
            else if constexpr (std::is_same_v<T, Predicate::Equal>)
                return fmt::format("{} == {}", node.left, node.right);
            else if constexpr (std::is_same_v<T, Predicate::NotEqual>)
                return fmt::format("{} != {}", node.left, node.right);
            else if constexpr (std::is_same_v<T, Predicate::Child>)
                return fmt::format("Child({}, {})", show(*node.parent), show(*node.child));
            else if constexpr (std::is_same_v<T, Predicate::Not>)
                return fmt::format("Not({})", show(*node.operand));
            else if constexpr (std::is_same_v<T, Predicate::And>)
                return fmt::format("And({}, {})", show(*node.left), show(*node.right));
            else
                return fmt::format("Or({}, {})", show(*node.left), show(*node.right));
        },
        p.node());
}

// On a failed parse the test is marked failed and a placeholder identifier is returned, so the
// caller can keep going.
Predicate parse(std::string_view text) {
    auto parsed = Predicate::parse(text);
    if (!parsed)
        ADD_FAILURE() << "parse of \"" << text << "\" failed: " << parsed.error().message();
    return parsed ? std::move(*parsed) : Predicate(Predicate::Identifier{"<error>"});
}

// A context from "a b os=macos": identifiers, and os=macos (the one entry with a value that
// KeyContext can make).
KeyContext context(std::string_view entries) {
    KeyContext c;
    std::size_t start = 0;
    while (start < entries.size()) {
        // find gives npos for the last entry, and min clamps that to the end of the text.
        std::size_t end = std::min(entries.find(' ', start), entries.size());
        std::string_view entry = entries.substr(start, end - start);
        // KeyContext::new_with_defaults holds os=macos, as
        // KeyContext.AddAndExtendNeverReplaceAnEntry checks, so extending with it adds that entry.
        if (entry == "os=macos")
            c.extend(KeyContext::new_with_defaults());
        else
            c.add(lumo::SharedText(entry));
        start = end + 1;
    }
    return c;
}

struct TreeCase {
    const char* source;
    const char* tree;
};

TEST(KeyBindingContextPredicate, ParsesPrecedenceAssociativityAndIdentifiers) {
    // From loosest to tightest the cases show >, ||, && and !, with > and && grouping to the left.
    // > is the child operator only as a separate word, so "a>b" stays one identifier and "< > >"
    // is the child of < and >. Parentheses leave no node, and Unicode spaces separate like ASCII
    // ones.
    const TreeCase cases[] = {
        {"a", "a"},
        {"  a  ", "a"},
        {"a > b", "Child(a, b)"},
        {"a>b", "a>b"},
        {"a || b && c", "Or(a, And(b, c))"},
        {"a && b || c", "Or(And(a, b), c)"},
        {"a > b || c", "Child(a, Or(b, c))"},
        {"a || b > c", "Child(Or(a, b), c)"},
        {"a > b > c", "Child(Child(a, b), c)"},
        {"a && b && c", "And(And(a, b), c)"},
        {"!a && b", "And(Not(a), b)"},
        {"!(a && b)", "Not(And(a, b))"},
        {"! ! a", "Not(Not(a))"},
        {"(a) == b", "a == b"},
        {"a==b", "a == b"},
        {"a != b && c == d", "And(a != b, c == d)"},
        {"mode == full > Editor", "Child(mode == full, Editor)"},
        {"~", "~"},
        {"\"", "\""},
        {"< > >", "Child(<, >)"},
        {"-x", "-x"},
        {"_", "_"},
        {"a?b\"c", "a?b\"c"},
        {"é_1 && Ω", "And(é_1, Ω)"},
        {"(a || b) && c", "And(Or(a, b), c)"},
        {"\u3000a\u00a0&&\u2028b", "And(a, b)"},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(show(parse(c.source)), c.tree);
    }
}

struct ErrorCase {
    const char* source;
    const char* message;
};

TEST(KeyBindingContextPredicate, ReportsParseErrors) {
    // Each message quotes the offending character inside a second pair of quotes. "!a == b" fails
    // because == takes Not(a) as its left operand, so ! binds tighter than ==.
    const ErrorCase cases[] = {
        {"", "unexpected end"},
        {" \t\n", "unexpected end"},
        {"a &&", "unexpected end"},
        {"a ||  ", "unexpected end"},
        {"!", "unexpected end"},
        {"a >", "unexpected end"},
        {"(a", "expected a ')'"},
        {"(a b", "expected a ')'"},
        {"a> b", "unexpected character ''b''"},
        {"a & b", "unexpected character ''&''"},
        {"~x", "unexpected character ''x''"},
        {"a b", "unexpected character ''b''"},
        {")", "unexpected character '')''"},
        {"a )", "unexpected character '')''"},
        // The character as a literal: quote, backslash and controls escaped.
        {"'", "unexpected character ''\\'''"},
        {"\\", "unexpected character ''\\\\''"},
        {"\x01", "unexpected character ''\\u{1}''"},
        {"!a == b", "operands of == must be identifiers"},
        {"a == b == c", "operands of == must be identifiers"},
        {"(a && b) != c", "operands of != must be identifiers"},
        {"a != !b", "operands of != must be identifiers"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.source);
        auto parsed = Predicate::parse(c.source);
        ASSERT_FALSE(parsed.has_value()) << show(*parsed);
        EXPECT_EQ(parsed.error().message(), c.message);
    }
}

TEST(KeyBindingContextPredicate, NestingIsLimitedSoHostileTextsFailCleanly) {
    const std::size_t limit = Predicate::MAX_DEPTH;
    auto repeat = [](std::string_view piece, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i)
            out += piece;
        return out;
    };
    // At the limit each shape still parses.
    EXPECT_EQ(parse(repeat("!", limit - 1) + "a").depth(), limit);
    // Parentheses add no node, so limit of them around a still give depth 1.
    EXPECT_EQ(parse(repeat("(", limit) + "a" + repeat(")", limit)).depth(), 1u);
    // Each || adds one level as the chain nests to the left, so limit - 1 of them reach depth
    // limit.
    EXPECT_EQ(parse("a" + repeat(" || a", limit - 1)).depth(), limit);

    // Past it, and far past it (a megabyte of nesting), they fail with the same message.
    for (std::size_t n : {limit + 1, std::size_t{1} << 20}) {
        const std::string texts[] = {
            repeat("!", n) + "a",    repeat("(", n) + "a" + repeat(")", n),      "a" + repeat(" || a", n),
            "a" + repeat(" > a", n), repeat("a && (", n) + "a" + repeat(")", n),
        };
        for (const std::string& text : texts) {
            auto parsed = Predicate::parse(text);
            // Only the first 40 characters are shown on failure.
            ASSERT_FALSE(parsed.has_value()) << text.substr(0, 40);
            EXPECT_EQ(parsed.error().message(), lumo::PREDICATE_TOO_DEEP) << text.substr(0, 40);
        }
    }
}

TEST(KeyBindingContextPredicate, BuildersCheckOperandsOfComparisons) {
    // new_eq and new_neq return a result that fails unless both operands are identifiers;
    // new_child and new_or return the node directly.
    auto eq = Predicate::new_eq(parse("a"), parse("b"));
    ASSERT_TRUE(eq.has_value());
    EXPECT_EQ(show(*eq), "a == b");
    EXPECT_EQ(Predicate::new_neq(parse("a && b"), parse("c")).error().message(), "operands of != must be identifiers");
    EXPECT_EQ(show(Predicate::new_child(parse("a"), parse("b"))), "Child(a, b)");
    EXPECT_EQ(show(Predicate::new_or(parse("a"), parse("b"))), "Or(a, b)");
}

TEST(KeyBindingContextPredicate, EqualityIsStructural) {
    // Equality compares trees: parentheses and spacing vanish, but operand order and operator kind
    // count.
    EXPECT_EQ(parse("a && b"), parse("(a)&&b"));
    EXPECT_FALSE(parse("a && b") == parse("b && a"));
    EXPECT_FALSE(parse("a == b") == parse("a != b"));
    EXPECT_FALSE(parse("a > b") == parse("a && b"));
}

struct EvalCase {
    const char* predicate;
    std::vector<const char*> stack;  // contexts root first, entries separated by spaces
    bool holds;
};

TEST(KeyBindingContextPredicate, EvaluatesOnContextStacks) {
    const EvalCase cases[] = {
        // Every predicate is false on an empty stack, a negation included.
        {"a", {}, false},
        {"!a", {}, false},
        {"x != y", {}, false},
        // Only the innermost context is looked at.
        {"a", {"a", "b"}, false},
        {"b", {"a", "b"}, true},
        {"a && b", {"a b"}, true},
        {"a && c", {"a b"}, false},
        {"c || b", {"a b"}, true},
        // A child splits the stack after the first prefix on which the parent holds.
        {"a > b", {"a", "b"}, true},
        {"a > b", {"a"}, false},
        {"a > b", {"b", "a", "b"}, true},
        {"a > b", {"c", "b"}, false},
        {"a > b", {"a", "c", "b"}, true},
        {"a > c > b", {"a", "c", "b"}, true},
        // Only the first split is tried: after [a] the child must hold on [a, b] alone.
        {"a > (a > b)", {"a", "a", "b"}, true},
        // A negation looks at every depth of the outer stack.
        {"!a", {"a", "b"}, false},
        {"!a", {"b"}, true},
        {"!c", {"a", "b"}, true},
        // Inside a child, the outer stack is the part after the split.
        {"a > !a", {"a", "b"}, true},
        {"b > !a", {"a", "b", "c"}, true},
        {"os == macos", {"os=macos"}, true},
        {"os != macos", {"os=macos"}, false},
        {"os != linux", {"os=macos"}, true},
        {"x != y", {"os=macos"}, true},
        {"x == y", {"os=macos"}, false},
        {"os", {"os=macos"}, true},
        // A key without a value equals nothing and differs from everything.
        {"a == b", {"a"}, false},
        {"a != b", {"a"}, true},
    };
    // Each string in a case becomes one context, root first, and the predicate is evaluated on the
    // whole stack.
    for (const EvalCase& c : cases) {
        std::vector<KeyContext> stack;
        for (const char* entries : c.stack)
            stack.push_back(context(entries));
        SCOPED_TRACE(fmt::format("{} on {} contexts", c.predicate, stack.size()));
        EXPECT_EQ(parse(c.predicate).eval(stack), c.holds);
    }
}

// The rule written as it reads, recursively: the reference the evaluation must agree with.
bool reference_eval(const Predicate& p, std::span<const KeyContext> stack, std::span<const KeyContext> outer) {
    // An empty stack makes every node false, a negation included, matching the first cases of
    // EvaluatesOnContextStacks.
    if (stack.empty())
        return false;
    return std::visit(
        [&](const auto& node) -> bool {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, Predicate::Identifier>) {
                // Identifiers and comparisons look only at the innermost context, the back of the
                // span.
                return stack.back().contains(node.name);
            } else if constexpr (std::is_same_v<T, Predicate::Equal> || std::is_same_v<T, Predicate::NotEqual>) {
                const lumo::ContextEntry* entry = stack.back().find(node.left);
                // Equal needs the key present with a value equal to the right name. A missing key,
                // or one without a value, is never equal, so != holds then.
                const bool equal = entry != nullptr && entry->value && *entry->value == node.right;
                return std::is_same_v<T, Predicate::Equal> ? equal : !equal;
            } else if constexpr (std::is_same_v<T, Predicate::Child>) {
                // The first split where the parent holds decides. For "a > b" on [a, c, b], d = 1
                // gives [a], where a holds, and b is then tried on [c, b], whose innermost context
                // has b. d stops before the last context, so the child never gets an empty stack.
                for (std::size_t d = 1; d < stack.size(); ++d)
                    if (reference_eval(*node.parent, stack.first(d), outer))
                        return reference_eval(*node.child, stack.subspan(d), stack.subspan(d));
                return false;
            } else if constexpr (std::is_same_v<T, Predicate::Not>) {
                // A negation fails if its operand holds on any prefix of outer: "!a" on [a, b]
                // finds a at the prefix [a]. Inside a child, outer is the part after the split.
                for (std::size_t i = 1; i <= outer.size(); ++i)
                    if (reference_eval(*node.operand, outer.first(i), outer))
                        return false;
                return true;
            } else if constexpr (std::is_same_v<T, Predicate::And>) {
                return reference_eval(*node.left, stack, outer) && reference_eval(*node.right, stack, outer);
            } else {
                return reference_eval(*node.left, stack, outer) || reference_eval(*node.right, stack, outer);
            }
        },
        p.node());
}

// Random small predicates on random stacks of up to five contexts, every prefix.
TEST(KeyBindingContextPredicate, EvaluationAgreesWithTheRuleOnRandomCases) {
    // A fixed seed makes every run draw the same 2000 cases.
    std::mt19937 random(44);
    const char* names[] = {"a", "b", "c"};
    // pick(n) draws uniformly from 0 to n - 1.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    std::function<std::string(int)> text = [&](int depth) -> std::string {
        // A leaf comes at depth 0, or with chance 1/3 at any depth, and one leaf in five is the
        // comparison. Binary nodes are parenthesized, so the text parses to the drawn shape
        // whatever the precedence.
        if (depth == 0 || pick(3) == 0)
            return pick(5) == 0 ? "(os == macos)" : names[pick(3)];
        switch (pick(4)) {
            case 0:
                return "!" + text(depth - 1);
            case 1:
                return "(" + text(depth - 1) + " && " + text(depth - 1) + ")";
            case 2:
                return "(" + text(depth - 1) + " || " + text(depth - 1) + ")";
            default:
                return "(" + text(depth - 1) + " > " + text(depth - 1) + ")";
        }
    };
    for (int round = 0; round < 2000; ++round) {
        const std::string source = text(4);
        const Predicate predicate = parse(source);
        // One to five contexts, each holding each of a, b and c with chance 1/2.
        std::vector<KeyContext> stack(1 + pick(5));
        for (KeyContext& c : stack)
            for (const char* name : names)
                if (pick(2) == 0)
                    c.add(lumo::SharedText(std::string_view(name)));
        // Entry i is the predicate on the first i + 1 contexts, with negations still looking over
        // the whole stack; this is why the reference call below passes all as outer.
        const std::vector<bool> prefixes = predicate.eval_prefixes(stack);
        ASSERT_EQ(prefixes.size(), stack.size());
        for (std::size_t depth = 1; depth <= stack.size(); ++depth) {
            const std::span<const KeyContext> all(stack);
            ASSERT_EQ(prefixes[depth - 1], reference_eval(predicate, all.first(depth), all))
                << source << " at depth " << depth << " of " << stack.size();
        }
        // The deepest holding prefix is the largest depth whose entry is true, or 0 when none is.
        std::size_t deepest = prefixes.size();
        while (deepest > 0 && !prefixes[deepest - 1])
            --deepest;
        ASSERT_EQ(lumo::deepest_holding_prefix(predicate, stack), deepest) << source << " on " << stack.size();
    }
}

// Nested negations look at every depth each; evaluated naively they took exponential time.
TEST(KeyBindingContextPredicate, ManyNegationsOnADeepStackEvaluateQuickly) {
    // Sixteen contexts holding b, with a only at index 3.
    std::vector<KeyContext> stack(16, context("b"));
    stack[3] = context("a");
    for (std::size_t count : {std::size_t{62}, std::size_t{125}, std::size_t{126}}) {
        const Predicate predicate = parse(std::string(count, '!') + "a");
        // An even number says "a somewhere on the stack", an odd one "a nowhere".
        EXPECT_EQ(predicate.eval(stack), count % 2 == 1 ? false : true) << count;
        // The first three contexts hold no a, so the parities flip: 125 negations give true, while
        // 62 and 126 give false.
        EXPECT_EQ(predicate.eval(std::span(stack).first(3)), count % 2 == 1) << count;
    }
}

TEST(KeyBindingContextPredicate, SupersetFollowsTheStructure) {
    struct Case {
        const char* self;
        const char* other;
        bool superset;
    };
    // self is a superset of other when other's structure already implies self: a matches inside b
    // && a, or as the child in b > a, but not as the parent in a > b.
    const Case cases[] = {
        {"a", "a", true},
        {"a", "a && b", true},
        {"a", "b && a", true},
        {"a", "b > a", true},
        {"a", "a > b", false},
        {"a || b", "b", true},
        {"a", "a || b", false},
        {"a && b", "a", false},
        {"a && b", "a && b && c", true},
        {"a || b", "c > (b && d)", true},
        {"!a", "!a", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} over {}", c.self, c.other));
        EXPECT_EQ(parse(c.self).is_superset(parse(c.other)), c.superset);
    }
}

TEST(KeyContext, AddAndExtendNeverReplaceAnEntry) {
    KeyContext c = KeyContext::new_with_defaults();
    ASSERT_EQ(c.entries().size(), 1u);
    EXPECT_EQ(c.entries()[0], (lumo::ContextEntry{"os", lumo::SharedText("macos")}));

    // os already has a value, so adding it without one changes nothing, and the second Editor is a
    // duplicate.
    c.add("os");
    c.add("Editor");
    c.add("Editor");
    EXPECT_EQ(c.entries().size(), 2u);
    EXPECT_EQ(c.find("os")->value, lumo::SharedText("macos"));
    EXPECT_EQ(c.find("Editor")->value, std::nullopt);

    KeyContext other;
    other.add("os");  // no value: does not replace os=macos
    other.add("Pane");
    // Extending other with os=macos keeps other's valueless os, as the last check shows.
    other.extend(KeyContext::new_with_defaults());  // os already there without a value
    // Extending c appends only the new key Pane, at the end, and keeps os=macos.
    c.extend(other);
    ASSERT_EQ(c.entries().size(), 3u);
    EXPECT_EQ(c.entries()[2].key, "Pane");
    EXPECT_EQ(c.find("os")->value, lumo::SharedText("macos"));
    EXPECT_TRUE(c.contains("Pane"));
    // Keys compare case-sensitively.
    EXPECT_FALSE(c.contains("pane"));
    EXPECT_EQ(other.find("os")->value, std::nullopt);

    // skip_whitespace drops only leading spaces, Unicode and ASCII alike; the trailing space
    // stays.
    EXPECT_EQ(lumo::skip_whitespace("\u2003\t x "), "x ");
}

}  // namespace
