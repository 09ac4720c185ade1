#!/usr/bin/env bash
# Commit per row and group commit side by side, forced writes on, every message type active:
# the same traffic at RATE frames per second for SECONDS seconds through the whole service.
#   bench/service/commit_modes.sh RATE SECONDS [GROUP_RATE]
# GROUP_RATE (default RATE) lets group commit run at a rate a commit per row cannot reach.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rate=${1:?rate}; seconds=${2:?seconds}; group_rate=${3:-$1}
echo "commit per row: $("$here/sustained_rate.sh" "$rate" "$seconds" on 1)"
echo "group commit:   $("$here/sustained_rate.sh" "$group_rate" "$seconds" on 2000)"
