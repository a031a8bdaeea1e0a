/*
 * Holds key contexts, and builds, parses and evaluates the predicates that key bindings test
 * against a stack of them. A context is an ordered list of keys, some with values, where the first
 * entry for a key wins. Predicates are trees whose depth is counted as they are built, and the
 * parser refuses trees deeper than MAX_DEPTH. Evaluation works on prefixes of an outer stack:
 * PrefixEvaluator memoises each node's values for every prefix of a window, holds_at recomputes
 * one prefix at a time, and deepest_holding_prefix picks between the two by how deeply negations
 * and > nest.
 */
#include "lumo/runtime/key_context.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include <unicode/uchar.h>

#include "base/expected.hpp"
#include "lumo/support/fatal.hpp"
#include "lumo/support/utf8.hpp"
#include "runtime/key_context_depth.hpp"
#include "support/debug_escape.hpp"

namespace lumo {

using Predicate = KeyBindingContextPredicate;

// ---- KeyContext ----

KeyContext KeyContext::new_with_defaults() {
    KeyContext context;
    // A context made here starts with one valued entry, so a predicate such as os == macos holds
    // on it.
    context.entries_.push_back({SharedText("os"), SharedText("macos")});
    return context;
}

void KeyContext::add(SharedText key) {
    // Keys are kept unique: adding a present key changes nothing, and a key added here has no
    // value.
    if (!contains(key))
        entries_.push_back({std::move(key), std::nullopt});
}

void KeyContext::extend(const KeyContext& other) {
    // Keys already here keep their own value; only keys new to this context are copied, in other's
    // order.
    for (const ContextEntry& entry : other.entries_)
        if (!contains(entry.key))
            entries_.push_back(entry);
}

bool KeyContext::contains(std::string_view key) const { return find(key) != nullptr; }

// A linear scan that returns the first entry with the key, or nullptr.
const ContextEntry* KeyContext::find(std::string_view key) const {
    for (const ContextEntry& entry : entries_)
        if (entry.key == key)
            return &entry;
    return nullptr;
}

// ---- Construction ----

namespace {

// A binary node is one deeper than its deeper operand, e.g. operands of depth 1 and 3 give 4.
std::uint32_t deeper(const Predicate& a, const Predicate& b) { return std::max(a.depth(), b.depth()) + 1; }

Predicate::Box box(Predicate p) { return std::make_unique<Predicate>(std::move(p)); }

}  // namespace

// Its own factories name it while it is incomplete: the check stands here.
static_assert(base::FlagOutsideValues<KeyBindingContextPredicate, Error>);

// Leaves have depth 1.
Predicate::KeyBindingContextPredicate(Identifier node) : depth_(1), node_(std::move(node)) {}
Predicate::KeyBindingContextPredicate(Equal node) : depth_(1), node_(std::move(node)) {}
Predicate::KeyBindingContextPredicate(NotEqual node) : depth_(1), node_(std::move(node)) {}
// node_ is assigned in the body so the operand's depth is read before node is moved from, whatever
// order the members are declared in.
Predicate::KeyBindingContextPredicate(Not node) : depth_(node.operand->depth() + 1) { node_ = std::move(node); }

// Both sides must be bare identifiers: a == b becomes Equal{a, b}, where the left names a context
// key and the right the value to compare, while (a && b) == c fails.
Result<Predicate> Predicate::new_eq(Predicate left, Predicate right) {
    auto* l = std::get_if<Identifier>(&left.node_);
    auto* r = std::get_if<Identifier>(&right.node_);
    if (l == nullptr || r == nullptr)
        return fail("operands of == must be identifiers");
    return Predicate(Equal{std::move(l->name), std::move(r->name)});
}

Result<Predicate> Predicate::new_neq(Predicate left, Predicate right) {
    auto* l = std::get_if<Identifier>(&left.node_);
    auto* r = std::get_if<Identifier>(&right.node_);
    if (l == nullptr || r == nullptr)
        return fail("operands of != must be identifiers");
    return Predicate(NotEqual{std::move(l->name), std::move(r->name)});
}

// And, Or and Child do not check MAX_DEPTH themselves; parse_expr checks each result after it
// combines two sides.
Predicate Predicate::new_and(Predicate left, Predicate right) {
    std::uint32_t depth = deeper(left, right);
    return Predicate(And{box(std::move(left)), box(std::move(right))}, depth);
}

Predicate Predicate::new_or(Predicate left, Predicate right) {
    std::uint32_t depth = deeper(left, right);
    return Predicate(Or{box(std::move(left)), box(std::move(right))}, depth);
}

Predicate Predicate::new_child(Predicate parent, Predicate child) {
    std::uint32_t depth = deeper(parent, child);
    return Predicate(Child{box(std::move(parent)), box(std::move(child))}, depth);
}

// ---- Parsing ----

namespace {

// rest is either empty or starts past white space, because every path that fills it skips white
// space; the operator tests in parse_expr rely on that.
struct Parsed {
    Predicate predicate;
    std::string_view rest;
};

// Called only with non-empty text.
char32_t first_char(std::string_view text) { return utf8::decode(text, 0).code_point; }

// Letters and digits of any script, "-" and "_".
bool is_identifier_char(char32_t c) {
    // ASCII is decided here without ICU, so ASCII space and ASCII punctuation other than - and _
    // never continue a name.
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    // Outside ASCII, the Unicode Alphabetic property or a number general category decides.
    UChar32 u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC))
        return true;
    switch (u_charType(u)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

// May continue an identifier, or stand alone as one.
bool is_extra_char(char32_t c) { return c == '"' || c == '<' || c == '>' || c == '?' || c == '~'; }

std::unexpected<Error> unexpected_character(std::string_view rest) {
    // The character as a literal inside the quotes of the message: ''x''.
    return fail("unexpected character '{}'", detail::debug_quote_char(first_char(rest)));
}

Result<Parsed> parse_expr(std::string_view source, int min_level, std::uint32_t nesting);

// A primary is a negation, a parenthesised expression or an identifier.
Result<Parsed> parse_primary(std::string_view source, std::uint32_t nesting) {
    if (source.empty())
        return fail("unexpected end");
    if (source.starts_with('!')) {
        // The operand is parsed at level 5, where no binary operator is taken, so ! binds to one
        // primary: !a && b is (!a) && b.
        auto operand = parse_expr(skip_whitespace(source.substr(1)), 5, nesting + 1);
        if (!operand)
            return std::unexpected(std::move(operand.error()));
        // Not adds one level, so an operand already at MAX_DEPTH would take the tree past it.
        if (operand->predicate.depth() >= Predicate::MAX_DEPTH)
            return fail(std::string(PREDICATE_TOO_DEEP));
        return Parsed{Predicate(Predicate::Not{box(std::move(operand->predicate))}), operand->rest};
    }
    if (source.starts_with('(')) {
        // Parentheses start again at level 0, so every operator is allowed inside, and they add no
        // node to the tree.
        auto inner = parse_expr(skip_whitespace(source.substr(1)), 0, nesting + 1);
        if (!inner)
            return inner;
        if (!inner->rest.starts_with(')'))
            return fail("expected a ')'");
        inner->rest = skip_whitespace(inner->rest.substr(1));
        return inner;
    }
    utf8::Decoded first = utf8::decode(source, 0);
    std::size_t end = 0;
    // A name runs until a character that is neither an identifier nor an extra character, e.g. in
    // foo&&bar the name stops at the first &.
    if (is_identifier_char(first.code_point)) {
        // A ">" right after a name, without a space, belongs to the name.
        while (end < source.size()) {
            utf8::Decoded d = utf8::decode(source, end);
            if (!is_identifier_char(d.code_point) && !is_extra_char(d.code_point))
                break;
            end += d.length;
        }
    } else if (is_extra_char(first.code_point)) {
        end = first.length;
    } else {
        return unexpected_character(source);
    }
    return Parsed{Predicate(Predicate::Identifier{SharedText(source.substr(0, end))}),
                  skip_whitespace(source.substr(end))};
}

enum class Operator { Child, And, Or, Eq, NotEq };

Result<Parsed> parse_expr(std::string_view source, int min_level, std::uint32_t nesting) {
    // nesting counts recursive calls, not tree depth, so input like ((((a)))) is bounded too, even
    // though parentheses add no depth.
    if (nesting > Predicate::MAX_DEPTH)
        return fail(std::string(PREDICATE_TOO_DEEP));
    auto primary = parse_primary(source, nesting);
    if (!primary)
        return primary;
    Predicate left = std::move(primary->predicate);
    std::string_view rest = primary->rest;

    // Precedence climbing: an operator is taken only when min_level is below its own level (> 2,
    // || 3, && 4, == and != 5), and its right side is parsed at that level, so the same operator
    // is refused there and chains group to the left.
    while (!rest.empty()) {
        Operator op;
        std::size_t length;
        int right_level;
        // > binds loosest: a > b && c reads as a > (b && c).
        if (min_level < 2 && rest.starts_with('>')) {
            op = Operator::Child, length = 1, right_level = 2;
        } else if (rest.size() < 2) {
            break;
        } else if (min_level < 4 && rest.starts_with("&&")) {
            op = Operator::And, length = 2, right_level = 4;
        } else if (min_level < 3 && rest.starts_with("||")) {
            op = Operator::Or, length = 2, right_level = 3;
        } else if (min_level < 5 && rest.starts_with("==")) {
            op = Operator::Eq, length = 2, right_level = 5;
        } else if (min_level < 5 && rest.starts_with("!=")) {
            op = Operator::NotEq, length = 2, right_level = 5;
        } else {
            break;
        }
        auto right = parse_expr(skip_whitespace(rest.substr(length)), right_level, nesting + 1);
        if (!right)
            return right;
        rest = right->rest;
        switch (op) {
            case Operator::Child:
                left = Predicate::new_child(std::move(left), std::move(right->predicate));
                break;
            case Operator::And:
                left = Predicate::new_and(std::move(left), std::move(right->predicate));
                break;
            case Operator::Or:
                left = Predicate::new_or(std::move(left), std::move(right->predicate));
                break;
            case Operator::Eq:
            case Operator::NotEq: {
                // Only == and != can fail when combining, since both need identifiers: a == b == c
                // fails because its left side is already Equal.
                auto made = op == Operator::Eq ? Predicate::new_eq(std::move(left), std::move(right->predicate))
                                               : Predicate::new_neq(std::move(left), std::move(right->predicate));
                if (!made)
                    return std::unexpected(std::move(made.error()));
                left = std::move(*made);
                break;
            }
        }
        // A long chain of one operator builds a deep tree without deep parsing.
        if (left.depth() > Predicate::MAX_DEPTH)
            return fail(std::string(PREDICATE_TOO_DEEP));
    }
    return Parsed{std::move(left), rest};
}

}  // namespace

// Steps over Unicode white space one decoded character at a time; text that is all space gives an
// empty view.
std::string_view skip_whitespace(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        utf8::Decoded d = utf8::decode(text, i);
        if (!utf8::is_whitespace(d.code_point))
            break;
        i += d.length;
    }
    return text.substr(i);
}

Result<Predicate> Predicate::parse(std::string_view source) {
    auto parsed = parse_expr(skip_whitespace(source), 0, 0);
    if (!parsed)
        return std::unexpected(std::move(parsed.error()));
    // Text left after a complete expression, e.g. the ) in a ), is reported at its first
    // character.
    if (!parsed->rest.empty())
        return unexpected_character(parsed->rest);
    return std::move(parsed->predicate);
}

// ---- Evaluation ----

namespace {

// The values of predicates on every prefix of a window [start, end) of one stack, the window
// being the outer stack. Each node is computed once per window, so that nested negations (which
// look at every prefix of the outer stack) cost the stack's depth, not its depth to their number.
class PrefixEvaluator {
public:
    explicit PrefixEvaluator(std::span<const KeyContext> stack) : stack_(stack) {}

    // Index i: the predicate on the window's first i + 1 contexts, the window as outer stack.
    const std::vector<bool>& values(const Predicate& predicate, std::size_t start, std::size_t end) {
        // Nodes are keyed by address, so the predicate must stay in place while the evaluator
        // lives; the same node over another window, as under Child, is a separate entry.
        const Key key{&predicate, start, end};
        if (auto found = memo_.find(key); found != memo_.end())
            return found->second;
        std::vector<bool> computed = compute(predicate, start, end);
        // std::map keeps references to its elements valid across insertions, which compute relies
        // on when it holds its operands' vectors while later calls add entries.
        return memo_.emplace(key, std::move(computed)).first->second;
    }

private:
    using Key = std::tuple<const Predicate*, std::size_t, std::size_t>;

    // Every index starts false; a Child whose parent never holds returns early and leaves them all
    // false.
    std::vector<bool> compute(const Predicate& predicate, std::size_t start, std::size_t end) {
        const std::size_t size = end - start;
        std::vector<bool> out(size, false);
        std::visit(
            [&](const auto& node) {
                using T = std::decay_t<decltype(node)>;
                if constexpr (std::is_same_v<T, Predicate::Identifier>) {
                    // Identifiers and both comparisons look only at the innermost context of each
                    // prefix, start + i, not at the contexts before it.
                    for (std::size_t i = 0; i < size; ++i)
                        out[i] = stack_[start + i].contains(node.name);
                } else if constexpr (std::is_same_v<T, Predicate::Equal>) {
                    for (std::size_t i = 0; i < size; ++i) {
                        const ContextEntry* entry = stack_[start + i].find(node.left);
                        out[i] = entry != nullptr && entry->value && *entry->value == node.right;
                    }
                } else if constexpr (std::is_same_v<T, Predicate::NotEqual>) {
                    for (std::size_t i = 0; i < size; ++i) {
                        const ContextEntry* entry = stack_[start + i].find(node.left);
                        // Exactly the negation of Equal at each index, so a missing key or a key
                        // without a value counts as not equal.
                        out[i] = entry == nullptr || !entry->value || *entry->value != node.right;
                    }
                } else if constexpr (std::is_same_v<T, Predicate::Child>) {
                    // Only the first split after which the parent holds is tried; the child then
                    // sees the rest as its whole (outer) stack.
                    const std::vector<bool>& parent = values(*node.parent, start, end);
                    const auto first = std::ranges::find(parent, true);
                    if (first == parent.end())
                        return;
                    // split is how many contexts the parent uses, e.g. a parent first true at
                    // index 1 of a window of 4 gives split 2; out[0] and out[1] stay false, out[2]
                    // is the child on context start+2 alone, and out[3] the child on start+2 and
                    // start+3.
                    const auto split = static_cast<std::size_t>(first - parent.begin()) + 1;
                    for (std::size_t length = split + 1; length <= size; ++length)
                        out[length - 1] = values(*node.child, start + split, start + length).back();
                } else if constexpr (std::is_same_v<T, Predicate::Not>) {
                    // True only when the operand holds at no depth of the outer stack.
                    const std::vector<bool>& operand = values(*node.operand, start, end);
                    const bool anywhere = std::ranges::find(operand, true) != operand.end();
                    // Example: on [editor, menu], !menu is false even at the prefix [editor],
                    // since menu holds at the second index.
                    out.assign(size, !anywhere);
                } else if constexpr (std::is_same_v<T, Predicate::And>) {
                    // And and Or combine index by index within the same window.
                    const std::vector<bool>& left = values(*node.left, start, end);
                    const std::vector<bool>& right = values(*node.right, start, end);
                    for (std::size_t i = 0; i < size; ++i)
                        out[i] = left[i] && right[i];
                } else {
                    const std::vector<bool>& left = values(*node.left, start, end);
                    const std::vector<bool>& right = values(*node.right, start, end);
                    for (std::size_t i = 0; i < size; ++i)
                        out[i] = left[i] || right[i];
                }
            },
            predicate.node());
        return out;
    }

    std::span<const KeyContext> stack_;
    std::map<Key, std::vector<bool>> memo_;
};

}  // namespace

// A fresh evaluator on the whole outer stack, so nothing is memoised from one call to the next.
std::vector<bool> Predicate::eval_prefixes(std::span<const KeyContext> outer) const {
    PrefixEvaluator evaluator(outer);
    return evaluator.values(*this, 0, outer.size());
}

namespace {

// How deeply negations and `>` nest: each looks at every prefix of its window, so evaluating
// one prefix at a time costs the stack's depth to this power.
std::uint32_t window_nesting(const Predicate& predicate) {
    // Example: !(a > !b) gives 1 + (1 + max(0, 1)) = 3, which deepest_holding_prefix treats as
    // deeper than two.
    return std::visit(
        [](const auto& node) -> std::uint32_t {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, Predicate::Not>)
                return 1 + window_nesting(*node.operand);
            else if constexpr (std::is_same_v<T, Predicate::Child>)
                return 1 + std::max(window_nesting(*node.parent), window_nesting(*node.child));
            else if constexpr (std::is_same_v<T, Predicate::And> || std::is_same_v<T, Predicate::Or>)
                return std::max(window_nesting(*node.left), window_nesting(*node.right));
            else
                return 0;
        },
        predicate.node());
}

// PrefixEvaluator's rule for one index of one window, computed without keeping anything.
bool holds_at(const Predicate& predicate, std::span<const KeyContext> stack, std::size_t start, std::size_t end,
              std::size_t index) {
    return std::visit(
        [&](const auto& node) -> bool {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, Predicate::Identifier>) {
                return stack[start + index].contains(node.name);
            } else if constexpr (std::is_same_v<T, Predicate::Equal>) {
                const ContextEntry* entry = stack[start + index].find(node.left);
                return entry != nullptr && entry->value && *entry->value == node.right;
            } else if constexpr (std::is_same_v<T, Predicate::NotEqual>) {
                const ContextEntry* entry = stack[start + index].find(node.left);
                return entry == nullptr || !entry->value || *entry->value != node.right;
            } else if constexpr (std::is_same_v<T, Predicate::Child>) {
                // Finds the parent's first holding index and counts one past it; if the parent
                // never holds, split ends at window size + 1 and the test below returns false.
                std::size_t split = 0;
                while (split < end - start && !holds_at(*node.parent, stack, start, end, split))
                    ++split;
                ++split;
                // length <= split means the prefix ends inside the parent's part, where compute
                // also leaves false; otherwise length - split - 1 is the last index of the child's
                // sub-window, as compute's back() takes.
                const std::size_t length = index + 1;
                if (split > end - start || length <= split)
                    return false;
                return holds_at(*node.child, stack, start + split, start + length, length - split - 1);
            } else if constexpr (std::is_same_v<T, Predicate::Not>) {
                // Scans the whole window whatever index is asked, so each nested Not multiplies
                // the work by the window size.
                for (std::size_t i = 0; i < end - start; ++i)
                    if (holds_at(*node.operand, stack, start, end, i))
                        return false;
                return true;
            } else if constexpr (std::is_same_v<T, Predicate::And>) {
                return holds_at(*node.left, stack, start, end, index) &&
                       holds_at(*node.right, stack, start, end, index);
            } else {
                return holds_at(*node.left, stack, start, end, index) ||
                       holds_at(*node.right, stack, start, end, index);
            }
        },
        predicate.node());
}

}  // namespace

std::size_t deepest_holding_prefix(const Predicate& predicate, std::span<const KeyContext> outer) {
    // Past two nested levels the memoised evaluator is the cheaper one.
    if (window_nesting(predicate) > 2) {
        const std::vector<bool> holds = predicate.eval_prefixes(outer);
        std::size_t depth = holds.size();
        // E.g. holds [true, true, false] gives 2, and all false gives 0.
        while (depth > 0 && !holds[depth - 1])
            --depth;
        return depth;
    }
    // Probing from the deepest prefix down stops at the first that holds, so often a single probe
    // is enough and nothing is allocated.
    std::size_t depth = outer.size();
    while (depth > 0 && !holds_at(predicate, outer, 0, outer.size(), depth - 1))
        --depth;
    return depth;
}

bool Predicate::eval_inner(std::span<const KeyContext> stack, std::span<const KeyContext> outer) const {
    // An empty stack holds nothing.
    if (stack.empty())
        return false;
    // stack must start at outer itself, in the same memory, not merely hold equal contexts;
    // otherwise fatal is called.
    if (stack.data() != outer.data() || stack.size() > outer.size())
        fatal("a key context stack must be a prefix of its outer stack");
    // Index size - 1 is the prefix that is exactly stack, judged with outer as the outer stack.
    return eval_prefixes(outer)[stack.size() - 1];
}

// A test by shape: equal trees, an Or with a branch covering other, a Child covered through its
// child part, or an And covered through either operand; when none of these applies, the result is
// false. Self's Or is tried first, e.g. a || b covers a && c because a covers a && c through its
// left operand.
bool Predicate::is_superset(const Predicate& other) const {
    if (*this == other)
        return true;
    if (const auto* self_or = std::get_if<Or>(&node_))
        return self_or->left->is_superset(other) || self_or->right->is_superset(other);
    if (const auto* child = std::get_if<Child>(&other.node_))
        return is_superset(*child->child);
    if (const auto* both = std::get_if<And>(&other.node_))
        return is_superset(*both->left) || is_superset(*both->right);
    return false;
}

// Structural equality: the same alternative with equal fields all the way down; depth is not
// compared and operand order matters, so a && b differs from b && a.
bool operator==(const Predicate& a, const Predicate& b) {
    if (a.node_.index() != b.node_.index())
        return false;
    return std::visit(
        [&](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            const T& y = std::get<T>(b.node_);
            if constexpr (std::is_same_v<T, Predicate::Identifier>)
                return x.name == y.name;
            else if constexpr (std::is_same_v<T, Predicate::Equal> || std::is_same_v<T, Predicate::NotEqual>)
                return x.left == y.left && x.right == y.right;
            else if constexpr (std::is_same_v<T, Predicate::Child>)
                return *x.parent == *y.parent && *x.child == *y.child;
            else if constexpr (std::is_same_v<T, Predicate::Not>)
                return *x.operand == *y.operand;
            else
                return *x.left == *y.left && *x.right == *y.right;
        },
        a.node_);
}

}  // namespace lumo
