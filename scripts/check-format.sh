#!/usr/bin/env bash
# Checks that every C++ source is formatted as .clang-format says; lists the files that differ
# and exits non-zero when any does. Uses Debian's clang-format (scripts/packages.txt) so that
# everyone gets the same result; scripts/format.sh applies it.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed" >&2; exit 2; }
echo "check-format: $(clang-format --version)"
mapfile -d '' files < <(scripts/format-files.sh)
status=0
report=$(clang-format --dry-run -Werror --ferror-limit=1 --style=file "${files[@]}" 2>&1) || status=$?
if ((status != 0)); then
  differ=$(sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$report" | sort -u)
  if [[ -z "$differ" ]]; then
    echo "$report" >&2
  else
    echo "$differ"
  fi
  echo "check-format: $(grep -c . <<<"$differ") of ${#files[@]} files differ from .clang-format;" \
       "run scripts/format.sh" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
