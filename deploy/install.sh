#!/usr/bin/env bash
# Installs a built program directory as a systemd service (as root):
#   deploy/install.sh [PROGRAM_DIR] [PREFIX]      defaults: build/dist and /opt/tracer
# Creates the system user `tracer`, copies the program directory to PREFIX owned by root (the
# service cannot change its own programs), gives `tracer` the folders it writes (Logs/, Journal/, conf/
# holding tracer.ini, to which PREFIX/tracer.ini links) and installs deploy/tracer@.service.
# Settings already in PREFIX/conf/tracer.ini are kept.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dist=${1:-$here/../build/dist}
prefix=${2:-/opt/tracer}
[[ -x "$dist/tracer" ]] || { echo "install.sh: $dist/tracer not found; build first" >&2; exit 2; }
[[ $(id -u) -eq 0 ]] || { echo "install.sh: run as root" >&2; exit 2; }

if ! getent passwd tracer >/dev/null; then
  useradd --system --user-group --home-dir /nonexistent --no-create-home --shell /usr/sbin/nologin tracer
fi

install -d -o root -g root -m 0755 "$prefix"
# Programs, libraries, catalogues, database scripts; never the settings, logs or databases of
# the build.
(cd "$dist" && find . -mindepth 1 -maxdepth 1 ! -name Logs ! -name Journal ! -name '*.ini' ! -name '*.fdb' \
   ! -name 'capture-sim*' -print0) | while IFS= read -r -d '' entry; do
  cp -a --no-preserve=ownership "$dist/$entry" "$prefix/"
done
chown -R root:root "$prefix"
chmod -R go-w "$prefix"

install -d -o tracer -g tracer -m 0750 "$prefix/Logs" "$prefix/Journal" "$prefix/conf"
if [[ ! -e "$prefix/conf/tracer.ini" ]]; then
  if [[ -f "$dist/tracer.ini" ]]; then
    install -o tracer -g tracer -m 0600 "$dist/tracer.ini" "$prefix/conf/tracer.ini"
  else
    install -o tracer -g tracer -m 0600 /dev/null "$prefix/conf/tracer.ini"
  fi
fi
ln -sfn conf/tracer.ini "$prefix/tracer.ini"

unit_dir=${SYSTEMD_UNIT_DIR:-/etc/systemd/system}
install -D -m 0644 "$here/tracer@.service" "$unit_dir/tracer@.service"
if [[ "$prefix" != /opt/tracer ]]; then
  sed -i "s|/opt/tracer|$prefix|g" "$unit_dir/tracer@.service"
fi
if [[ -d /run/systemd/system ]]; then
  systemctl daemon-reload
fi
echo "Installed to $prefix; settings in $prefix/conf/tracer.ini; then: systemctl enable --now tracer@1"
