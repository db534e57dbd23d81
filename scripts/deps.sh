#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for building and testing.
set -euo pipefail
need=()
command -v cmake  >/dev/null || need+=(cmake)
command -v g++    >/dev/null || need+=(g++)
command -v make   >/dev/null || need+=(make)
command -v bison  >/dev/null || need+=(bison)
command -v flex   >/dev/null || need+=(flex)
command -v gencat >/dev/null || need+=(libc-bin)
command -v pkg-config >/dev/null || need+=(pkg-config)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
ls /usr/include/ffi.h /usr/include/*/ffi.h >/dev/null 2>&1 || need+=(libffi-dev)
[ -f /usr/include/security/pam_appl.h ] || need+=(libpam0g-dev)
[ -f /usr/include/openssl/hmac.h ] || need+=(libssl-dev)
# The other ORB of the communications' interoperation tests and benchmarks.
command -v omniidl >/dev/null || need+=(omniidl)
command -v catior >/dev/null || need+=(omniorb)
[ -f /usr/include/omniORB4/CORBA.h ] || need+=(libomniorb4-dev)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
