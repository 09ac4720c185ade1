#!/usr/bin/env bash
# The C++ sources that .clang-format applies to: every tracked .h/.cpp/.cc file of the project
# (files added but not yet committed count too).
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files --cached --others --exclude-standard -z -- '*.h' '*.hpp' '*.cpp' '*.cc'
