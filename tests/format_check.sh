#!/usr/bin/env bash
# The format check (scripts/check-format.sh) passes on the tree and finds the
# fault of each small tree of tests/build_checks/format: an unformatted C or
# C++ file of every extension, a folder whose format file turns the formatter
# off, a "clang-format off" left open, and a new file not yet added to git.
# The fixtures' files end in .in (so that the tree's own check leaves them
# alone); each case is copied into WORK without it.
# Arguments: SOURCE WORK
set -uo pipefail
source=$1 work=$2
check=$source/scripts/check-format.sh
failed=0

materialise() {
  local case=$1 dest=$work/$1
  rm -rf "$dest" && mkdir -p "$dest"
  (cd "$source/tests/build_checks/format/$case" && find . -type f -name '*.in') | while read -r f; do
    local out=${f%.in}
    [ "$(basename "$out")" = gitignore ] && out=$(dirname "$out")/.gitignore
    mkdir -p "$dest/$(dirname "$out")"
    cp "$source/tests/build_checks/format/$case/$f" "$dest/$out"
  done
  echo "$dest"
}

# expect NAME TREE OK|FAIL TEXT...: the check's result and each text in its output.
expect() {
  local name=$1 tree=$2 want=$3; shift 3
  local out rc
  out=$(bash "$check" "$tree" 2>&1); rc=$?
  if [ "$want" = OK ] && [ $rc -ne 0 ]; then
    echo "$name: the check failed:"; echo "$out"; failed=1; return
  fi
  if [ "$want" = FAIL ] && [ $rc -eq 0 ]; then
    echo "$name: the check passed, it should have failed"; failed=1; return
  fi
  local text
  for text in "$@"; do
    if ! grep -qF -- "$text" <<<"$out"; then
      echo "$name: the output lacks \"$text\":"; echo "$out"; failed=1; return
    fi
  done
  echo "$name: as expected"
}

expect tree "$source" OK
expect clean "$(materialise clean)" OK
expect unformatted "$(materialise unformatted)" FAIL \
  "bad.cpp: clang-format would change" "bad.c: clang-format would change" "bad.h: clang-format would change"
expect extensions "$(materialise extensions)" FAIL \
  "bad.hxx: clang-format" "bad.cc: clang-format" "bad.inl: clang-format" "bad.hpp: clang-format"
expect disabled "$(materialise disabled)" FAIL "quiet/_clang-format: turns the formatter off"
expect off_unclosed "$(materialise off_unclosed)" FAIL "open.cpp: \"clang-format off\" is not turned on again"

# In a git work tree a new file counts before it is added; an ignored one does not.
tree=$(materialise git_tree)
git -C "$tree" init -q && git -C "$tree" add _clang-format .gitignore tracked.cpp
expect git_tree "$tree" FAIL "fresh.cpp: clang-format would change"
if bash "$check" "$tree" 2>&1 | grep -q ignored.cpp; then
  echo "git_tree: the ignored file was checked"; failed=1
fi
exit $failed
