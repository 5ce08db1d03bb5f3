#!/usr/bin/env bash
# consumer_headers.sh PACKAGE_DIR: compiles ConsumerHeaders.c against the
# package's Include/ as C11 with warnings as errors (-fshort-wchar: CHAR16
# strings, as EDK II builds them) and runs it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -std=c11 -Wall -Wextra -Werror -pedantic-errors -fshort-wchar -I "$here" -I "$1/Include" \
   "$here/ConsumerHeaders.c" -o "$work/consumer_headers"
"$work/consumer_headers"
