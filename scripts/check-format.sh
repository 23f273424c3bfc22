#!/usr/bin/env bash
# Fails, naming the files, when clang-format would change a C or C++ file of the
# tree (each folder's own .clang-format applies), when a format file turns the
# formatter off, or when a "clang-format off" is not turned on again in its file.
# Usage: check-format.sh [TREE]   (default: this repository). When TREE is the
# top of a git work tree the files are the tracked ones and the new ones that
# are not ignored; otherwise every file under TREE.
set -uo pipefail
tree=$(cd "${1:-$(dirname "$0")/..}" && pwd) || exit 2
cd "$tree" || exit 2
ext='\.(c|cc|cpp|cxx|c\+\+|h|hh|hpp|hxx|h\+\+|inl|ipp|tpp|tcc)$'
if [ "$(git -C "$tree" rev-parse --show-toplevel 2>/dev/null)" = "$tree" ]; then
  list() { comm -z -23 <(git ls-files -z -co --exclude-standard | sort -zu) <(git ls-files -z -d | sort -zu); }
else
  list() { find . -type d -name '.git' -prune -o -type f -print0 | sed -z 's|^\./||'; }
fi
status=0

# Format files that switch formatting off would hide a whole folder.
while IFS= read -r -d '' f; do
  if grep -Eiq '^[[:space:]]*DisableFormat:[[:space:]]*true' "$f"; then
    echo "$f: turns the formatter off (DisableFormat)"; status=1
  fi
done < <(list | grep -zE '(^|/)[._]clang-format$')

files=$(mktemp); trap 'rm -f "$files"' EXIT
list | grep -zE "$ext" >"$files"

# Every "clang-format off" has its "clang-format on" later in the same file.
unclosed=$(xargs -0 -r awk '
  FNR == 1 { if (open) print name; open = 0 }
  /clang-format off/ { open = 1; name = FILENAME }
  /clang-format on/ { open = 0 }
  END { if (open) print name }' <"$files")
if [ -n "$unclosed" ]; then
  sed 's/$/: "clang-format off" is not turned on again/' <<<"$unclosed"; status=1
fi

# clang-format names each line it would change; its own errors (an unreadable
# format file) fail the check too.
out=$(xargs -0 -r -P "$(nproc)" -n 40 clang-format --dry-run --Werror <"$files" 2>&1)
rc=$?
if [ $rc -ne 0 ] || [ -n "$out" ]; then
  grep -E '^[^ :]+:[0-9]+:[0-9]+: (error|warning): code should be clang-formatted' <<<"$out" | cut -d: -f1 | sort -u |
    sed 's/$/: clang-format would change this file (run clang-format -i on it)/'
  grep -E '^(Error|YAML|clang-format: )|format:[0-9]+:[0-9]+: error' <<<"$out"
  status=1
fi
exit $status
