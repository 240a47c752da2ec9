#!/bin/sh
# Installs, from Debian's packages, what building, running and testing need.
# Quick when everything is there already.
set -eu
packages="cmake ninja-build g++ pkg-config libvterm-dev libncurses-dev libdeflate-dev zlib1g-dev nettle-dev libgtest-dev
  libfuse3-dev arj arc nomarch unzip zip dpkg-dev file lintian strace systemd curl rclone age openssh-client"
[ $# -gt 0 ] && packages="$packages $*"
missing=""
for package in $packages; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing="$missing $package"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages:$missing; run as root or install them first" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing
