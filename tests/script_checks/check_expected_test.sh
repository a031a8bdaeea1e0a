#!/usr/bin/env bash
# bash check_expected_test.sh <source root>: runs scripts/check-expected over a tree of planted
# files, in a repository of its own, and fails unless it reports exactly the lines marked "plant"
# (each a bare std::expected it must refuse) and none of the others (each taken by an assertion
# in code with the same pair of types, or no use at all).
set -euo pipefail
ROOT=$1
# shellcheck source=planted.sh
. "$(dirname "$0")/planted.sh"
TREE=$(mktemp -d)
trap 'rm -rf "$TREE"' EXIT
mkdir -p "$TREE/scripts" "$TREE/lumo/include/lumo" "$TREE/lumo/src" "$TREE/lumo/tests"
cp "$ROOT/scripts/check-expected" "$TREE/scripts/"

cat >"$TREE/lumo/include/lumo/color.hpp" <<'PLANTED'
struct Rgba;
struct Shade;
struct Tint;
struct Hue;
struct Glow;
struct Wash;
struct Error;
std::expected<Rgba, Error> parse(std::string_view text);
std::expected<lumo::Rgba, lumo::Error> parse_qualified(std::string_view text);
std::expected<Rgba, std::string> parse_name(std::string_view text);  // plant
std::expected<Rgba, Error> parse_both(std::string_view text); std::expected<Rgba, int> parse_int();  // plant
std::expected<Shade, Error> shade(std::string_view text);  // plant
std::expected<Tint, Error> tint(std::string_view text);  // plant
std::expected<Hue, Error> hue(std::string_view text);  // plant
std::expected<Glow, Error> glow(std::string_view text);  // plant
std::expected<Wash, std::vector<Error>> wash(std::string_view text);
std::expected<std::vector<Rgba>, Error> palette(std::string_view text);  // plant
std::expected<int, Error> number(std::string_view text);  // plant
using std::expected;  // plant
// std::expected's flag may lie in the padding of its values.
PLANTED
cat >"$TREE/lumo/src/color.cpp" <<'PLANTED'
struct Rgba {};
static_assert(base::FlagOutsideValues<Rgba, Error>);
// Each assertion below is no assertion: in a comment, a string, a raw string, negated, or joined
// to another condition.
// static_assert(base::FlagOutsideValues<Shade, Error>);
/* An old one:
static_assert(base::FlagOutsideValues<Tint, Error>);
*/
const char* text = "static_assert(base::FlagOutsideValues<Hue, Error>)";
const char* raw = R"x(a " b static_assert(base::FlagOutsideValues<Glow, Error>) c)x";
static_assert(!base::FlagOutsideValues<Glow, Error>);
static_assert(base::FlagOutsideValues<Glow, Error> || true);
// A multi-line assertion, with a message, after a block comment ends.
/* done */ static_assert(base::FlagOutsideValues<
                  Wash, std::vector<lumo::Error>>, "the flag lies past both");
PLANTED
cat >"$TREE/lumo/tests/color_test.cpp" <<'PLANTED'
std::expected<Rgba, std::string> tested();
PLANTED

cd "$TREE"
git init -q .
reports_planted scripts/check-expected 'plant$' "beside the assertions in code"
