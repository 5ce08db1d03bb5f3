#!/usr/bin/env bash
# consumer_headers_msvc.sh EDK2_TREE PACKAGE_DIR CONSUMER_DIR
# The package's consumer headers (ConsumerHeadersMdePkg.c here) and the
# consumer module's C (CONSUMER_DIR/BoardConsumerDxe.c) compiled as the VS tool
# chains compile an EDK II module: Microsoft's C mode (clang's cl driver, the
# same as clang-cl, from Debian's clang), /TC /W4 /WX, on MdePkg's headers
# from the fetched tree. clang alone warns that MdePkg's own STATIC_ASSERT
# (static_assert without <assert.h>, its Microsoft branch) is an extension:
# that one diagnostic is off. The headers' layout checks must expand to
# MdePkg's STATIC_ASSERT there: no _Static_assert is left after preprocessing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mde=$1/MdePkg/Include pkg=$2 consumer=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cl=(clang --driver-mode=cl /nologo /TC /W4 /WX -Wno-microsoft-static-assert --target=x86_64-pc-windows-msvc
    "-I$mde" "-I$mde/X64" "-I$pkg/Include" "-I$consumer")
# Inputs after "--": an absolute path such as /work/... would read as an option.
"${cl[@]}" /c "/Fo$work/headers.obj" -- "$here/ConsumerHeadersMdePkg.c"
"${cl[@]}" /c "/Fo$work/consumer.obj" -- "$consumer/BoardConsumerDxe.c"
"${cl[@]}" /E -- "$here/ConsumerHeadersMdePkg.c" > "$work/headers.i"
left=$(grep -c '_Static_assert' "$work/headers.i" || true)
taken=$(grep -c 'static_assert' "$work/headers.i" || true)
if [ "$left" -ne 0 ] || [ "$taken" -lt 20 ]; then
  echo "FAIL: after preprocessing, $left _Static_assert and $taken static_assert: the layouts' checks do not take MdePkg's STATIC_ASSERT"
  exit 1
fi
echo "RESULT: PASSED (both compiled, $taken checks through MdePkg's STATIC_ASSERT)"
