#!/usr/bin/env bash
# clang-format and clang-tidy on the C++ files a change touches, so the tree's untouched files are not
# held to it. "Changed" is against CF_LINT_BASE when set (a commit), else against the merge-base with
# origin/main when the branch is not main itself, else the last CF_LINT_COMMITS commits (default 1).
# clang-tidy needs build/compile_commands.json (configure with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON).
# Usage: lint-changed.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

base=${CF_LINT_BASE:-}
if [ -z "$base" ] && git rev-parse -q --verify origin/main >/dev/null &&
   [ "$(git rev-parse HEAD)" != "$(git rev-parse origin/main)" ]; then
  base=$(git merge-base HEAD origin/main || true)
fi
if [ -z "$base" ]; then
  n=${CF_LINT_COMMITS:-1}
  # A shallow clone may lack the parents: take what history there is.
  while [ "$n" -gt 0 ] && ! git rev-parse -q --verify "HEAD~$n" >/dev/null; do n=$((n - 1)); done
  [ "$n" -gt 0 ] && base="HEAD~$n"
fi
if [ -z "$base" ]; then
  echo "lint: no earlier commit to compare with; nothing checked"
  exit 0
fi

mapfile -t files < <(git diff --name-only --diff-filter=ACMR "$base" -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' \
  'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
if [ ${#files[@]} -eq 0 ]; then
  echo "lint: no C++ file changed since $base"
  exit 0
fi
echo "lint: ${#files[@]} C++ files changed since $(git rev-parse --short "$base")"

status=0
if ! clang-format --dry-run -Werror "${files[@]}"; then
  echo "lint: run clang-format -i on the files above"
  status=1
fi

if [ -f "$build/compile_commands.json" ]; then
  sources=()
  for f in "${files[@]}"; do
    case $f in *.cpp) grep -q "\"file\": \"$PWD/$f\"" "$build/compile_commands.json" && sources+=("$f") ;; esac
  done
  if [ ${#sources[@]} -gt 0 ]; then
    # Only the changed headers are reported beside the changed sources.
    filter=$(printf '%s\n' "${files[@]}" | grep '\.h$' | sed 's/[.]/\\./g' | paste -sd'|' || true)
    [ -n "$filter" ] || filter='^$'
    if ! printf '%s\n' "${sources[@]}" |
         xargs -P "$(nproc)" -n 4 clang-tidy -quiet -p "$build" --warnings-as-errors='*' --header-filter="$filter"; then
      echo "lint: clang-tidy found problems in the files above"
      status=1
    fi
  fi
else
  echo "lint: $build/compile_commands.json missing; clang-tidy skipped"
fi
exit $status
