#!/usr/bin/env bash
# Builds the toolkit (what `cmake --install build` installs: programs,
# libraries, plug-ins, headers, catalogs; no tests), then compiles an example
# IDL file end to end: the project's preprocessor, the front end, the "chk"
# emitter and the binding emitters, and checks that the C usage binding
# compiles. The tree "build" is shared with scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DVEQ_WERROR=ON >/dev/null
cmake --build build -j "$(nproc)"

examples=compiler/front/driver/examples
out=build/example
rm -rf "$out" && mkdir -p "$out"
LIBPATH="$PWD/build/lib" PATH="$PWD/build/bin:$PATH" \
  build/bin/veqidl -v -I "$examples" -s "${VQEMIT:-h;ih}" -d "$out" "$examples/hello.idl"
ls -l "$out"
gcc -std=c99 -Wall -fsyntax-only -I build/include "$out/hello.h"
echo "compiled $examples/hello.idl into $out"
