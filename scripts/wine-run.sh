#!/bin/bash
# Runs a Windows program under Wine and passes its exit status back: the emulator that ctest uses
# for the Windows build (cmake/mingw-w64-x86_64.cmake), also usable by hand.
#   scripts/wine-run.sh PROGRAM.exe [ARGUMENTS...]
# The Wine prefix is $VANTOR_WINEPREFIX, else "wineprefix" in the build folder that holds the
# program (the nearest folder above it with a CMakeCache.txt), else ~/.cache/vantor-wineprefix
# (or /tmp/vantor-wineprefix-UID when there is no home folder).
# It is made on first use, with the Chinese UI face mapped to an installed font.
set -euo pipefail

if [ $# -lt 1 ]; then
    echo "usage: $0 PROGRAM.exe [ARGUMENTS...]" >&2
    exit 2
fi

export WINEDEBUG=-all
# No Mono or Gecko install prompts, no menu entries written into the user's home, no debugger.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
# A program that faults ends with its fault's status instead of waiting in Wine's debugger for
# ever (winedbg above). Mesa's software rasterizer draws on the calling thread: with its own
# threads, a GL program under Wine now and then faulted in one of them while it exited.
export LP_NUM_THREADS=0
unset WINEARCH

if [ -n "${VANTOR_WINEPREFIX:-}" ]; then
    WINEPREFIX=$VANTOR_WINEPREFIX
else
    WINEPREFIX=""
    folder=$(cd "$(dirname "$1")" 2>/dev/null && pwd) || folder=""
    while [ -n "$folder" ] && [ "$folder" != / ]; do
        if [ -f "$folder/CMakeCache.txt" ]; then
            WINEPREFIX="$folder/wineprefix"
            break
        fi
        folder=$(dirname "$folder")
    done
    if [ -z "$WINEPREFIX" ]; then
        # Tests may point HOME somewhere that does not exist; never create it.
        if [ -n "${HOME:-}" ] && [ -d "$HOME" ]; then
            WINEPREFIX="${XDG_CACHE_HOME:-$HOME/.cache}/vantor-wineprefix"
        else
            WINEPREFIX="${TMPDIR:-/tmp}/vantor-wineprefix-$(id -u)"
        fi
    fi
fi
export WINEPREFIX

# Wine's services inherit the standard streams of the process that starts them; a test runner
# reading those streams would then wait for them until the server exits. Every Wine call here
# except the program itself therefore runs with its streams on /dev/null.
quiet() { "$@" </dev/null >/dev/null 2>&1 9>&-; }

mkdir -p "$(dirname "$WINEPREFIX")"
# One caller makes the prefix; others running at the same time wait for it.
exec 9>"$WINEPREFIX.lock"
flock 9
if [ ! -f "$WINEPREFIX/.vantor-ready" ]; then
    if ! quiet wineboot -i; then
        echo "wine-run.sh: could not make the Wine prefix $WINEPREFIX" >&2
        exit 125
    fi
    # regedit reads UTF-16 files unchanged whatever the locale; UTF-8 ones garble the CJK name.
    reg_file="$WINEPREFIX/drive_c/vantor-fonts.reg"
    {
        printf '\xff\xfe'
        printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' \
            '[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes]' \
            '"微软雅黑"="WenQuanYi Micro Hei"' \
            '"Microsoft YaHei"="WenQuanYi Micro Hei"' '' | iconv -f UTF-8 -t UTF-16LE
    } >"$reg_file"
    if ! quiet wine regedit /S 'C:\vantor-fonts.reg'; then
        echo "wine-run.sh: could not import the font substitutes into $WINEPREFIX" >&2
        exit 125
    fi
    rm -f "$reg_file"
    # Let the server write the registry to disk before the prefix counts as made.
    quiet wineserver -w
    if ! grep -qa 'Microsoft YaHei' "$WINEPREFIX/system.reg" 2>/dev/null; then
        echo "wine-run.sh: the Wine prefix $WINEPREFIX lacks its font substitutes" >&2
        exit 125
    fi
    touch "$WINEPREFIX/.vantor-ready"
fi
exec 9>&-

# A server that stays a while between runs keeps later starts fast.
quiet wineserver -p120 || true
quiet wine wineboot || true

status=0
wine "$@" || status=$?
exit "$status"
