#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for building and testing.
set -euo pipefail
. "$(dirname "$0")/install.sh"
need=()
command -v cmake  >/dev/null || need+=(cmake)
command -v g++    >/dev/null || need+=(g++)
command -v make   >/dev/null || need+=(make)
command -v bison  >/dev/null || need+=(bison)
command -v flex   >/dev/null || need+=(flex)
command -v gencat >/dev/null || need+=(libc-bin)
command -v pkg-config >/dev/null || need+=(pkg-config)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -n "$(find /usr/include -maxdepth 2 -name ffi.h -print -quit)" ] || need+=(libffi-dev)
[ -f /usr/include/security/pam_appl.h ] || need+=(libpam0g-dev)
[ -f /usr/include/openssl/hmac.h ] || need+=(libssl-dev)
# The other ORB of the communications' interoperation tests and benchmarks.
command -v omniidl >/dev/null || need+=(omniidl)
command -v catior >/dev/null || need+=(omniorb)
[ -f /usr/include/omniORB4/CORBA.h ] || need+=(libomniorb4-dev)
# The fuzz targets' build in CI (clang's sanitizers and libFuzzer).
if [ "${VEQ_SKIP_CLANG:-0}" != 1 ]; then
  command -v clang++ >/dev/null || need+=(clang)
fi
VERBOSE=1 install_packages "${need[@]}"
