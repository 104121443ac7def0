#!/bin/bash
# Copies the licences of what the Windows program links statically into this folder, from the
# Debian packages built from the same sources scripts/build-win-deps.sh compiles (their
# /usr/share/doc/<package>/copyright files hold the upstream licence texts). The zip ships them
# because those licences ask for their notices to go with every copy of the program.
# Run again when a dependency's source version changes; the files are checked in so that the
# package build needs nothing beyond its own tools.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# output file, binary package whose copyright file is copied, what the program takes from it
entries=(
    "GLFW.txt libglfw3 the window, input and OpenGL context library (GLFW)"
    "GLEW.txt libglew2.2 the OpenGL extension loader (GLEW)"
    "jsoncpp.txt libjsoncpp25 the JSON reader (JsonCpp)"
    "curl.txt libcurl4 the HTTP client library (libcurl, over Windows' own TLS)"
    "mingw-w64.txt mingw-w64-common the C run time start-up code and the POSIX threads library (mingw-w64 CRT and winpthreads)"
    "GCC-runtime.txt gcc-mingw-w64-base the C++ standard library and the compiler's support library (libstdc++, libgcc; GPL-3 with the GCC Runtime Library Exception)"
)
for entry in "${entries[@]}"; do
    read -r file package what <<<"$entry"
    source=/usr/share/doc/$package/copyright
    [ -f "$source" ] || { echo "missing $source: apt-get install $package" >&2; exit 1; }
    version=$(dpkg-query -W -f='${source:Package} ${source:Version}' "$package")
    {
        printf 'VantorMapsDownloader.exe contains %s.\n' "$what"
        printf 'Its copyright and licence, as Debian records them for the source package %s\n' "$version"
        printf '(the source the program was built from):\n\n'
        cat "$source"
    } >"$here/$file"
    echo "$file <- $source ($version)"
done
# GCC's copyright file refers to the GPL's full text instead of including it.
cp /usr/share/common-licenses/GPL-3 "$here/GPL-3.txt"
echo "GPL-3.txt <- /usr/share/common-licenses/GPL-3"
