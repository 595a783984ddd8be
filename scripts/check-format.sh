#!/usr/bin/env bash
# Checks that every C++ source and header in the repository is formatted as .clang-format
# says. Lists the files that are not and exits non-zero; changes nothing.
#   scripts/check-format.sh         check all of them
#   scripts/check-format.sh FILE..  check these
# The formatter is Debian 12's clang-format (14); another version may format differently.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

case "${1:-}" in
  -h|--help) sed -n '2,6s/^# \{0,1\}//p' "$0"; exit 0 ;;
esac
command -v clang-format >/dev/null || { echo "check-format.sh: clang-format is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
fi
bad=()
for f in "${files[@]}"; do
  clang-format --style=file --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  printf 'check-format.sh: not formatted (%s of %s files; clang-format -i FILE formats one):\n' "${#bad[@]}" "${#files[@]}"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "check-format.sh: ${#files[@]} files formatted"
