#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses the install as an
# outside user does, in a clean environment whose PATH holds only the
# prefix's bin and the system directories: the README's example compiled
# with veqidl and its bindings against the installed include directory, a
# small CMake project that finds the package, and the pkg-config file.
# Usage: install_test.sh <build dir> <source dir> [compiler flags of the build]
set -euo pipefail
build=$1
source=$2
flags=${3:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
clean=(env -i HOME="$work" LC_ALL=C PATH="$prefix/bin:/usr/local/bin:/usr/bin:/bin")

fail() {
  echo "install test: $*" >&2
  exit 1
}

# The catalog goes beside the library that reads it.
[ -f "$prefix/lib/veqc.cat" ] && [ -f "$prefix/lib/libveqc.so" ] || fail "veqc.cat is not beside libveqc.so"

# The README's example is the one the examples directory holds.
examples="$source/compiler/front/driver/examples"
readme=$(cat "$source/README.md")
for file in greeter.idl greeter.c; do
  shown=$(sed 's/^./    &/' "$examples/$file")
  [[ "$readme" == *"$shown"* ]] || fail "README.md does not show $file as it stands"
done

mkdir "$work/example"
cp "$examples/greeter.idl" "$examples/greeter.c" "$work/example"
(cd "$work/example" && "${clean[@]}" veqidl -s "h;ih" greeter.idl) || fail "veqidl failed on the example"
(cd "$work/example" && "${clean[@]}" gcc -std=c99 -Wall -Werror -c -I "$prefix/include" greeter.c) ||
  fail "the example's bindings do not compile against the install"

# A CMake project finds the package through PATH and generates a binding
# with the installed compiler.
mkdir "$work/user"
cp "$examples/greeter.idl" "$work/user"
cat >"$work/user/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(user C)
find_package(veq 1.0 REQUIRED)
add_custom_command(OUTPUT greeter.h
  COMMAND veq::veqidl -q -s h -d ${CMAKE_CURRENT_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/greeter.idl
  DEPENDS greeter.idl)
add_executable(user user.c greeter.h)
target_include_directories(user PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(user PRIVATE veq::veqtc veq::veq)
CMAKE
cat >"$work/user/user.c" <<'C'
#include "greeter.h"
#include <veqtc.h>
#include <string.h>

int main(void)
{
    Environment ev;
    memset(&ev, 0, sizeof ev);
    return tcSize(TC_long, &ev) == (long)sizeof(long) && Greeter_MajorVersion == 0 ? 0 : 1;
}
C
"${clean[@]}" cmake -S "$work/user" -B "$work/user/build" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$work/user.log" 2>&1 || { cat "$work/user.log" >&2; fail "find_package(veq) failed"; }
"${clean[@]}" cmake --build "$work/user/build" >"$work/user.log" 2>&1 || { cat "$work/user.log" >&2; fail "the CMake project does not build"; }
"$work/user/build/user" || fail "the CMake project's program failed"

# The pkg-config file names the kernel and TypeCode libraries.
pc=$("${clean[@]}" PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs veq) || fail "pkg-config found no veq"
cat >"$work/tc.c" <<'C'
#include <veqtc.h>
#include <string.h>

int main(void)
{
    Environment ev;
    memset(&ev, 0, sizeof ev);
    return tcSize(TC_long, &ev) == (long)sizeof(long) ? 0 : 1;
}
C
# shellcheck disable=SC2086
"${clean[@]}" gcc -std=c99 -Wall -Werror $flags "$work/tc.c" -o "$work/tc" $pc || fail "a program does not build with pkg-config"
LD_LIBRARY_PATH="$prefix/lib" "$work/tc" || fail "the pkg-config program failed"
echo "install test: passed"
