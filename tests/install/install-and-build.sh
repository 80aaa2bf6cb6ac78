#!/usr/bin/env bash
# Installs the build tree into a fresh prefix and checks what a host developer
# gets there: the versioned library with its soname, the two headers, the
# pkg-config file, the CMake package and the player with its manual page.
# Then builds the two example hosts (C++ and C) against that prefix twice
# each, through pkg-config and through find_package(Vemora), using nothing of
# the source tree but the examples.
#
#   install-and-build.sh BUILD_DIR SOURCE_DIR WORK_DIR VERSION HAS_PLAYER [FLAGS]
#
# FLAGS: compiler and linker flags for the host builds (the sanitizer of a
# sanitizer build, whose library needs its runtime in the host too).
set -euo pipefail
build=$1 source=$2 work=$3 version=$4 has_player=$5 flags=${6:-}
prefix=$work/prefix

fail() { echo "FAIL: $*" >&2; exit 1; }
# The folder (resolved) from which the program $1 loads libvemora.
loads_from() { dirname "$(realpath "$(ldd "$1" | awk '$1 ~ /^libvemora\.so/ {print $3}')")"; }

rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

# The library: real file, soname link, development link.
lib=$(find "$prefix" -name "libvemora.so.$version" -type f)
[ -n "$lib" ] || fail "no libvemora.so.$version under the prefix"
libdir=$(dirname "$lib")
major=${version%%.*}
[ "$(readlink "$libdir/libvemora.so.$major")" = "libvemora.so.$version" ] ||
  fail "libvemora.so.$major does not point at libvemora.so.$version"
[ "$(readlink "$libdir/libvemora.so")" = "libvemora.so.$major" ] ||
  fail "libvemora.so does not point at libvemora.so.$major"
grep -q "SONAME *libvemora\.so\.$major\$" <<<"$(objdump -p "$lib")" || fail "soname is not libvemora.so.$major"

# The headers, identical to the ones in the source tree.
for header in vemora.h vemora_c.h; do
  cmp -s "$prefix/include/vemora/$header" "$source/include/vemora/$header" ||
    fail "include/vemora/$header missing or different"
done
[ -f "$libdir/cmake/Vemora/VemoraConfig.cmake" ] || fail "no CMake package"
[ -f "$libdir/cmake/Vemora/VemoraConfigVersion.cmake" ] || fail "no CMake package version file"

# The player runs from the prefix and loads the library of the prefix.
if [ "$has_player" = 1 ]; then
  player=$prefix/bin/vemora-play
  [ -x "$player" ] || fail "bin/vemora-play not installed"
  [ "$(loads_from "$player")" = "$(realpath "$libdir")" ] ||
    fail "installed vemora-play does not load the installed library: $(ldd "$player" | grep vemora)"
  "$player" --help >/dev/null || fail "installed vemora-play --help failed"
  [ -f "$prefix/share/man/man1/vemora-play.1" ] || fail "no manual page share/man/man1/vemora-play.1"
fi
[ -x "$prefix/bin/vemora-subtitles" ] || fail "bin/vemora-subtitles not installed"
"$prefix/bin/vemora-subtitles" --help >/dev/null || fail "installed vemora-subtitles --help failed"

# pkg-config: nothing but the prefix's own pkgconfig folder.
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion vemora)" = "$version" ] || fail "pkg-config reports another version"
example=$source/examples/minimal-host
# shellcheck disable=SC2086
c++ -std=c++17 -Wall -Wextra -Werror $flags -o "$work/minimal-host-pkgconfig" "$example/main.cpp" \
  $(pkg-config --cflags --libs vemora) -pthread -Wl,-rpath,"$libdir"
[ "$(loads_from "$work/minimal-host-pkgconfig")" = "$(realpath "$libdir")" ] ||
  fail "the pkg-config build does not load the installed library"
# The C host as C99, warnings as errors, with the C compiler alone.
# shellcheck disable=SC2086
cc -std=c99 -Wall -Werror $flags -o "$work/c-host-pkgconfig" "$source/examples/c-host/main.c" \
  $(pkg-config --cflags --libs vemora) -pthread -Wl,-rpath,"$libdir"
[ "$(loads_from "$work/c-host-pkgconfig")" = "$(realpath "$libdir")" ] ||
  fail "the pkg-config build of the C host does not load the installed library"

# find_package(Vemora) from the prefix, with the example's own CMakeLists.txt.
cmake -S "$example" -B "$work/minimal-host-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror $flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$work/cmake-configure.log" ||
  { cat "$work/cmake-configure.log"; fail "find_package(Vemora) configure failed"; }
cmake --build "$work/minimal-host-cmake" >"$work/cmake-build.log" ||
  { cat "$work/cmake-build.log"; fail "the find_package build failed"; }
[ "$(loads_from "$work/minimal-host-cmake/minimal-host")" = "$(realpath "$libdir")" ] ||
  fail "the find_package build does not load the installed library"
cmake -S "$source/examples/c-host" -B "$work/c-host-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$work/c-cmake-configure.log" ||
  { cat "$work/c-cmake-configure.log"; fail "find_package(Vemora) configure of the C host failed"; }
cmake --build "$work/c-host-cmake" >"$work/c-cmake-build.log" ||
  { cat "$work/c-cmake-build.log"; fail "the find_package build of the C host failed"; }
[ "$(loads_from "$work/c-host-cmake/c-host")" = "$(realpath "$libdir")" ] ||
  fail "the find_package build of the C host does not load the installed library"

# The version file refuses a version this release is not compatible with.
mkdir -p "$work/wrong-version"
cat >"$work/wrong-version/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(wrong-version LANGUAGES NONE)
find_package(Vemora 99 QUIET)
if(Vemora_FOUND)
  message(FATAL_ERROR "Vemora 99 accepted")
endif()
CMAKE
cmake -S "$work/wrong-version" -B "$work/wrong-version/build" -DCMAKE_PREFIX_PATH="$prefix" \
  >/dev/null || fail "find_package(Vemora 99) was satisfied by $version"

echo "installed into $prefix; example hosts built through pkg-config and find_package"
