#!/usr/bin/env bash
# Formats every C++ source in place as .clang-format says (see scripts/check-format.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "format: clang-format is not installed" >&2; exit 2; }
scripts/format-files.sh | xargs -0 -r clang-format -i --style=file
