#!/usr/bin/env bash
# Installs what is missing, builds the host with what it loads, and opens its window on the embedded SQLite database with demo data.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCF_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target cfhost
if [ -x build/bin/cfhost ]; then
  # Open on the first demo account set unless the caller picks one.
  case " $* " in *" --fund "*|*" --fund="*) ;; *) set -- --fund 1 "$@" ;; esac
  if [ -n "${DISPLAY:-}" ]; then
    exec build/bin/cfhost "$@"
  else
    shot="$PWD/build/cfhost-screenshot.png"
    xvfb-run -a -s "-screen 0 1280x800x24" build/bin/cfhost --screenshot "$shot" "$@"
    echo "No display: the window was opened under Xvfb and its screenshot written to $shot"
  fi
else
  echo "The host window is still to come; the libraries are built in build/bin."
fi
