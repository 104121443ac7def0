#!/usr/bin/env bash
# Makes the release packages (scripts/package.sh) and tests them as a player would use them, as root:
# the .deb passes lintian without errors, installs with apt-get, runs from /usr/bin under Xvfb with a
# sandbox game, and purges without leaving anything in /usr (tests/packages/deb_test.py); the zip
# unpacks into a fresh folder, imports only Windows' own DLLs, and its program completes a small job
# under Wine through the settings file beside it (tests/packages/zip_test.py).
#   VANTOR_BUILD_DIR, VANTOR_WIN_BUILD, VANTOR_DIST_DIR   as for scripts/package.sh
#   VANTOR_SKIP_WINDOWS=1                                 the .deb only
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=${VANTOR_DIST_DIR:-$root/dist}
linux_build=${VANTOR_BUILD_DIR:-$root/build/linux}
win_build=${VANTOR_WIN_BUILD:-$root/build/win}
started=$SECONDS
say() { printf '[test-packages %3ds] %s\n' "$((SECONDS - started))" "$*"; }

VANTOR_DIST_DIR=$dist VANTOR_BUILD_DIR=$linux_build VANTOR_WIN_BUILD=$win_build "$root/scripts/package.sh"

debs=("$dist"/vantor-maps-downloader_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "expected one .deb in $dist: ${debs[*]}" >&2; exit 1; }
# The README's install section names the files of this version.
version=$(basename "${debs[0]}" | sed -E 's/^vantor-maps-downloader_([^_]+)_.*$/\1/')
for name in "vantor-maps-downloader_${version}_" "VantorMapsDownloader-${version}-win64.zip"; do
    grep -qF "$name" "$root/README.md" || { echo "README.md does not name $name (version $version)" >&2; exit 1; }
done

say "lintian ${debs[0]##*/}"
# Errors fail the test; warnings and notes are shown. Lintian frowns on root but works as root.
status=0
report=$(lintian --fail-on error --display-info "${debs[0]}" 2>&1) || status=$?
printf '%s\n' "$report" | grep -v 'running with root privileges' || true
[ "$status" -eq 0 ] || { echo "lintian found errors in ${debs[0]} (status $status)" >&2; exit 1; }

say "installing, running and purging the .deb"
python3 "$root/tests/packages/deb_test.py" --deb "${debs[0]}" --source "$root"

if [[ "${VANTOR_SKIP_WINDOWS:-0}" != 1 ]]; then
    zips=("$dist"/VantorMapsDownloader-*-win64.zip)
    [ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || { echo "expected one zip in $dist: ${zips[*]}" >&2; exit 1; }
    say "the zip's program under Wine"
    # The Windows build's Wine prefix is made already and has the font substitutes the text needs.
    VANTOR_WINEPREFIX=${VANTOR_WINEPREFIX:-$win_build/wineprefix} \
        python3 "$root/tests/packages/zip_test.py" --zip "${zips[0]}" --tools "$linux_build/tools" \
        --emulator "$root/scripts/wine-run.sh" --source "$root"
fi
say "packages passed"
