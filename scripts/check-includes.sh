#!/usr/bin/env bash
# Unused includes of the project's own headers, found by include-what-you-use over the program's
# sources (not tests/ or tools/). Only `#include "..."` lines it would remove count: its advice on
# the standard library's headers depends on the library's own layout and is left to the reader.
# Exits 1 when any is found. Installs include-what-you-use when missing (Debian's iwyu, as root).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTOR_IWYU_DIR:-$root/build/iwyu}
if ! command -v iwyu_tool >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends iwyu >/dev/null
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DVANTOR_BUILD_TESTS=OFF >/dev/null
cd "$root"
sources=$(find settings game transfer job ui pages app platform -maxdepth 1 -name '*.cpp' | sort)
sources+=" $(find platform/posix -name '*.cpp' | sort)"
report=$(iwyu_tool -p "$build" -j "$(nproc)" $sources -- -Xiwyu --no_fwd_decls -Xiwyu --quoted_includes_first 2>&1 || true)
unused=$(printf '%s\n' "$report" | awk '
    / should remove these lines:/ { file = $1; removing = 1; next }
    /^$/ || /^The full include-list/ || /should add these lines:/ { removing = 0 }
    removing && /^- #include "/ { sub(/^- /, ""); print file ": " $0 }')
if [ -n "$unused" ]; then
    printf 'unused includes:\n%s\n' "$unused"
    exit 1
fi
echo "includes: no unused project header"
