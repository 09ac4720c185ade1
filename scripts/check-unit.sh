#!/usr/bin/env bash
# Checks deploy/tracer@.service with systemd's own tools, where they are installed:
# `systemd-analyze verify` (syntax, directives, the executable) and `systemd-analyze security`
# (exposure; fails above 2.0). The unit is checked as installed, with /opt/tracer pointing at a
# program directory (default build/dist) so that its executable exists.
set -euo pipefail
cd "$(dirname "$0")/.."
dist=${1:-build/dist}
if ! command -v systemd-analyze >/dev/null; then
  echo "check-unit: systemd-analyze not installed; skipped"
  exit 0
fi
[[ -x "$dist/tracer" ]] || { echo "check-unit: $dist/tracer not built" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed "s|/opt/tracer|$(cd "$dist" && pwd)|g" deploy/tracer@.service > "$work/tracer@.service"
systemd-analyze verify --man=no "$work/tracer@1.service"
echo "check-unit: systemd-analyze verify passed"
systemd-analyze security --offline=yes --threshold=20 --no-pager "$work/tracer@1.service" > "$work/security.txt" ||
  { cat "$work/security.txt"; echo "check-unit: exposure above 2.0" >&2; exit 1; }
grep -i "overall exposure" "$work/security.txt" | sed 's/^.*→ */check-unit: /'
