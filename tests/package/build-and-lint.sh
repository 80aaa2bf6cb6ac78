#!/usr/bin/env bash
# Makes the Debian packages with scripts/package and checks them as built:
# lintian reports no error and no warning on the three packages, and each
# holds what it should: the stripped library with its shlibs, symbols and
# ldconfig trigger, its debug symbols in the -dbgsym package, the
# development files, and every tool under bin/ with a manual page. The
# packages stay in WORK_DIR/out for the install test.
#
#   build-and-lint.sh SOURCE_DIR WORK_DIR VERSION HAS_PLAYER
#
# HAS_PLAYER is 1 when the build has the player, which vemora-play then holds.
set -euo pipefail
source=$1 work=$2 version=$3 has_player=$4

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work/out" "$work/lint"
mkdir -p "$work/lint"
# VEMORA_PACKAGE_JOBS: parallel build jobs (default: the number of processors).
"$source/scripts/package" --build-dir "$work/build" --out "$work/out" \
  --jobs "${VEMORA_PACKAGE_JOBS:-$(nproc)}" \
  >"$work/package.log" 2>&1 || { cat "$work/package.log"; fail "scripts/package failed"; }
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
packages=(libvemora0 libvemora-dev vemora-play)
for p in "${packages[@]}" libvemora0-dbgsym vemora-play-dbgsym; do
  f=$(ls "$work/out/${p}_${version}_${arch}".*deb 2>/dev/null || true)
  [ -n "$f" ] || { cat "$work/package.log"; fail "scripts/package wrote no $p $version"; }
  grep -qxF "$f" "$work/package.log" || fail "scripts/package did not print $f"
  echo "package: $f"
done
deb() { echo "$work/out/${1}_${version}_${arch}.deb"; }

# lintian: no error and no warning on the three packages. The tags of every
# other level are printed for the record. An override is allowed only with a
# comment above it that says why it is right.
debs=()
for p in "${packages[@]}"; do debs+=("$(deb "$p")"); done
status=0
lintian --fail-on error,warning -I -E --pedantic --show-overrides "${debs[@]}" \
  >"$work/lint/lintian.txt" 2>&1 || status=$?
grep -v '^running with root privileges' "$work/lint/lintian.txt" || true
if [ "$status" -ne 0 ] || grep -q '^[EW]:' "$work/lint/lintian.txt"; then
  fail "lintian reports errors or warnings (exit status $status)"
fi
for overrides in "$source"/debian/*lintian-overrides; do
  [ -f "$overrides" ] || continue
  awk -v file="$overrides" '
    /^[[:space:]]*$/ { commented = 0; next }
    /^#/ { commented = 1; next }
    !commented { print file ": override without a comment saying why: " $0; bad = 1 }
    END { exit bad }' "$overrides" || fail "lintian overrides without a reason"
done
echo "lintian: no error, no warning on ${packages[*]}"

# libvemora0: the library alone, stripped, with shlibs, symbols and the
# ldconfig trigger.
control=$work/lint/libvemora0
dpkg-deb -e "$(deb libvemora0)" "$control"
dpkg-deb -x "$(deb libvemora0)" "$work/lint/libvemora0-files"
library=$work/lint/libvemora0-files/usr/lib/$multiarch/libvemora.so.$version
[ -f "$library" ] || fail "libvemora0 lacks usr/lib/$multiarch/libvemora.so.$version"
[ "$(readlink "$work/lint/libvemora0-files/usr/lib/$multiarch/libvemora.so.${version%%.*}")" = \
  "libvemora.so.$version" ] || fail "libvemora0 lacks the soname link"
sections=$(readelf -SW "$library")
! grep -Eq '\.(symtab|debug_info)' <<<"$sections" || fail "the library is not stripped"
grep -qx "libvemora ${version%%.*} libvemora0 (>= $version)" "$control/shlibs" ||
  fail "shlibs: $(cat "$control/shlibs")"
grep -qx 'activate-noawait ldconfig' "$control/triggers" || fail "no ldconfig trigger"
exported=$(nm -D --defined-only "$library" | awk '$2 == "T" {print $3 "@Base"}' | sort)
listed=$(awk '/^ / {print $1}' "$control/symbols" | sort)
[ "$exported" = "$listed" ] || fail "symbols file and exports differ: $(diff <(echo "$listed") <(echo "$exported"))"

# The debug symbols of the library, found by its build id.
build_id=$(readelf -n "$library" | awk '/Build ID/ {print $3}')
debug_files=$(dpkg-deb -c "$(deb libvemora0-dbgsym)")
grep -q "usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" <<<"$debug_files" ||
  fail "libvemora0-dbgsym lacks the debug file of build id $build_id"

# libvemora-dev: headers, development link, pkg-config file, CMake package,
# and the exact library version.
files=$(dpkg-deb -c "$(deb libvemora-dev)" | awk '{print $6}')
for f in ./usr/include/vemora/vemora.h ./usr/include/vemora/vemora_c.h \
  "./usr/lib/$multiarch/libvemora.so" "./usr/lib/$multiarch/pkgconfig/vemora.pc" \
  "./usr/lib/$multiarch/cmake/Vemora/VemoraConfig.cmake"; do
  grep -qxF "$f" <<<"$files" || fail "libvemora-dev lacks $f"
done
[ "$(dpkg-deb -f "$(deb libvemora-dev)" Depends)" = "libvemora0 (= $version)" ] ||
  fail "libvemora-dev Depends: $(dpkg-deb -f "$(deb libvemora-dev)" Depends)"

# Dependencies as dpkg-shlibdeps found them: the C++ runtime, FFmpeg and
# Pango for the library; the library itself and SDL for the player.
depends=$(dpkg-deb -f "$(deb libvemora0)" Depends)
for dep in libstdc++6 libavutil57 libavformat59 libavcodec59 libpangocairo-1.0-0; do
  grep -q "\b$dep\b" <<<"$depends" || fail "libvemora0 Depends lacks $dep: $depends"
done
player_depends=$(dpkg-deb -f "$(deb vemora-play)" Depends)
grep -qF "libvemora0 (>= $version)" <<<"$player_depends" ||
  fail "vemora-play Depends lacks libvemora0 (>= $version): $player_depends"

# vemora-play: every program under usr/bin with its manual page.
files=$(dpkg-deb -c "$(deb vemora-play)" | awk '{print $6}')
programs=$(grep '^\./usr/bin/.' <<<"$files" | sed 's|^\./usr/bin/||' || true)
if [ "$has_player" = 1 ]; then
  grep -qx vemora-play <<<"$programs" || fail "vemora-play lacks usr/bin/vemora-play"
fi
for p in $programs; do
  grep -qxF "./usr/share/man/man1/$p.1.gz" <<<"$files" || fail "no manual page for $p"
done
echo "programs: $(echo $programs)"
