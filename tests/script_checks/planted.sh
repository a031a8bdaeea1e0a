# Sourced by the tests of the lexical checks. reports_planted SCRIPT MARKS WHAT: runs SCRIPT in the
# current tree (a repository of planted files) and fails, showing what it missed and what it
# reported beyond, unless it ends with status 1 and reports exactly the lines that end with the
# extended regular expression MARKS (its "  file:line:" lines).
reports_planted() {
  local script=$1 marks=$2 what=$3 expected found reported status=0
  expected=$(grep -rnE "$marks" --exclude-dir=.git --exclude-dir=scripts . | sed 's|^\./||' | cut -d: -f1,2 | sort)
  found=$("$script" 2>&1) || status=$?
  reported=$(printf '%s\n' "$found" | sed -n 's/^  \([^:]*:[0-9]*\):.*/\1/p' | sort -u)
  if [ "$status" -ne 1 ] || [ "$reported" != "$expected" ]; then
    echo "$script, $what (status $status) said:"
    printf '%s\n' "$found"
    echo "missed:"
    comm -23 <(printf '%s\n' "$expected") <(printf '%s\n' "$reported")
    echo "reported, though not planted:"
    comm -13 <(printf '%s\n' "$expected") <(printf '%s\n' "$reported")
    exit 1
  fi
  echo "$script, $what: found all $(printf '%s\n' "$expected" | wc -l) planted forms and nothing else"
}
