#!/usr/bin/env bash
# Checks that every C++ source follows the root's .clang-format; prints the offending places.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "format: every C++ source follows .clang-format"
