#!/usr/bin/env bash
# The module stays off the server engine: no file under src/module includes an engine header, and the
# plug-in is linked without cfserver. Usage: check-layers.sh SOURCE_DIR PLUGIN_FILE [LINK_TXT]
set -euo pipefail
src=$1 plugin=$2 link=${3:-}
status=0
if hits=$(grep -rnE '^\s*#\s*include\s*[<"]([^">]*/)?(Database|CallContext|Handlers|Rule|Schema|TextCheck)\.h[">]|^\s*#\s*include\s*[<"][^">]*server/' \
    "$src/src/module"); then
  echo "src/module includes engine headers:"
  echo "$hits"
  status=1
fi
if [ -n "$link" ] && [ -f "$link" ] && grep -q 'cfserver' "$link"; then
  echo "the plug-in's link line names cfserver: $link"
  status=1
fi
if readelf -d "$plugin" | grep -q 'NEEDED.*libcfserver'; then
  echo "the plug-in needs libcfserver: $plugin"
  status=1
fi
[ $status = 0 ] && echo "module: no engine headers, no cfserver on its link line"
exit $status
