#!/usr/bin/env bash
# Installs the Debian packages the project needs; skips what is already there.
set -euo pipefail
PKGS=(qt6-base-dev libqt6sql6-sqlite libqt6sql6-psql libgl-dev libpugixml-dev libxlsxwriter-dev
      libgtest-dev libgmock-dev libbenchmark-dev postgresql-15 fonts-wqy-microhei xvfb xauth
      python3-openpyxl pkg-config cmake g++ clang-format libsqlite3-dev adwaita-icon-theme poppler-utils
      libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler libsodium-dev libzip-dev openssl
      qt6-translations-l10n clang libclang-rt-14-dev openbox x11-utils imagemagick libpq-dev
      libfreexl-dev clang-tidy haproxy)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
