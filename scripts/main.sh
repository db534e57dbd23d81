#!/usr/bin/env bash
# Builds the toolkit; once the compiler chain stands, compiles an IDL file end
# to end with it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)"
echo "built: $(ls build/lib build/bin 2>/dev/null | tr '\n' ' ')"
