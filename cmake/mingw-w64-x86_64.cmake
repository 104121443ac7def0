# Cross-compiling for 64-bit Windows with mingw-w64 (Debian's posix thread model, so std::thread
# works) against the static libraries that scripts/build-win-deps.sh installs into one prefix.
# Programs run under Wine through scripts/wine-run.sh, so ctest can run the tests here.
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Where the static dependencies live: -DVANTOR_WIN_DEPS=..., else $VANTOR_WIN_DEPS, else the default.
if(NOT VANTOR_WIN_DEPS)
    if(DEFINED ENV{VANTOR_WIN_DEPS} AND NOT "$ENV{VANTOR_WIN_DEPS}" STREQUAL "")
        set(VANTOR_WIN_DEPS "$ENV{VANTOR_WIN_DEPS}")
    else()
        set(VANTOR_WIN_DEPS /opt/vantor-win-deps)
    endif()
endif()
set(VANTOR_WIN_DEPS "${VANTOR_WIN_DEPS}" CACHE PATH "Prefix of the static Windows dependencies")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTOR_WIN_DEPS)

# Libraries, headers and packages come only from the dependency prefix and the mingw-w64 sysroot;
# programs (python3, the host tools) come from the build machine.
set(CMAKE_FIND_ROOT_PATH "${VANTOR_WIN_DEPS}" /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

get_filename_component(VANTOR_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${VANTOR_WINE_RUN}")
