#!/usr/bin/env bash
# Installs the Debian packages that build-and-lint.sh made (WORK_DIR/out) on
# this machine with dpkg -i and uses them as a host developer would: the
# dynamic linker and pkg-config know the library, the C++ and the C example
# hosts build against the system install through pkg-config and through
# find_package(Vemora) and play a clip, the installed player plays it
# headless, every installed tool has its manual page, and the Python
# script of python/README.md runs on the installed library. Then removes
# the packages again with dpkg --purge (dpkg -r would keep their record in
# the config-files state), also when a check fails, so the machine is left
# as it was.
#
#   deb-install.sh SOURCE_DIR WORK_DIR VERSION HAS_PLAYER
#
# Needs root (dpkg -i); without it the test is skipped (exit 77).
set -euo pipefail
source=$1 work=$2 version=$3 has_player=$4

fail() { echo "FAIL: $*" >&2; exit 1; }
# The file (resolved) that the program $1 loads as libvemora.
loaded_library() { realpath "$(ldd "$1" | awk '$1 ~ /^libvemora\.so/ {print $3}')"; }
known() { dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | grep -q '^.[^n]'; }

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: installing the packages with dpkg -i needs root; run the tests as root to check it"
  exit 77
fi
packages=(libvemora0 libvemora-dev vemora-play libvemora0-dbgsym vemora-play-dbgsym)
for p in vemora "${packages[@]}"; do
  if known "$p"; then
    fail "$p is known to dpkg here; this test installs and removes its own packages," \
      "so remove that one first (dpkg --purge $p)"
  fi
done
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
files=()
for p in "${packages[@]}"; do
  f=$(ls "$work/out/${p}_${version}_${arch}".*deb 2>/dev/null || true)
  [ -n "$f" ] || fail "no $p package in $work/out: build-and-lint.sh makes them"
  files+=("$f")
done

remove() {
  echo "removing the packages"
  dpkg --purge "${packages[@]}" >/dev/null
  for p in "${packages[@]}"; do
    if known "$p"; then
      echo "FAIL: dpkg --purge left $p behind: $(dpkg-query -W -f='${db:Status-Abbrev}' "$p")" >&2
      exit 1
    fi
  done
}
trap remove EXIT
dpkg -i "${files[@]}" >/dev/null

run=$work/run
rm -rf "$run"
mkdir -p "$run"

# What the packages put on the machine.
library=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/libvemora.so.$version
installed=$(dpkg -L "${packages[@]}")
expected=(/usr/include/vemora/vemora.h /usr/include/vemora/vemora_c.h "$library")
if [ "$has_player" = 1 ]; then
  expected+=(/usr/bin/vemora-play)
fi
for f in "${expected[@]}"; do
  grep -qx "$f" <<<"$installed" || fail "the packages do not install $f"
done
grep -q "libvemora.so.${version%%.*} " <<<"$(ldconfig -p)" || fail "the dynamic linker does not know libvemora"
[ "$(pkg-config --modversion vemora)" = "$version" ] || fail "pkg-config does not find vemora $version"

# The example hosts built against the system install: no paths, no run path.
c++ -std=c++17 -Wall -Wextra -Werror -o "$run/minimal-host" "$source/examples/minimal-host/main.cpp" \
  $(pkg-config --cflags --libs vemora) -pthread
cc -std=c99 -Wall -Werror -o "$run/c-host" "$source/examples/c-host/main.c" \
  $(pkg-config --cflags --libs vemora) -pthread
cmake -S "$source/examples/c-host" -B "$run/c-host-cmake" >"$run/cmake.log" &&
  cmake --build "$run/c-host-cmake" >>"$run/cmake.log" ||
  { cat "$run/cmake.log"; fail "the C host does not build with find_package(Vemora)"; }
hosts=("$run/minimal-host" "$run/c-host" "$run/c-host-cmake/c-host")
for host in "${hosts[@]}"; do
  [ "$(loaded_library "$host")" = "$(realpath "$library")" ] ||
    fail "$host does not load the installed library"
done

# The hosts and the installed player play a clip with video and audio to
# its end.
clip=$run/clip.mp4
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i testsrc2=s=320x240:r=25:d=2 -f lavfi -i sine=f=440:r=44100:d=2 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -ac 2 -shortest "$clip"
for host in "${hosts[@]}"; do
  "$host" "$clip" >"$run/host.log" || { cat "$run/host.log"; fail "$host did not play the clip"; }
done

# The Python script of python/README.md on the installed library: the
# binding from the source tree, the library found by the dynamic linker.
script=$run/count.py
sed -n '/^```python$/,/^```$/p' "$source/python/README.md" | sed '1d;$d' >"$script"
output=$(env -u VEMORA_LIBRARY -u LD_LIBRARY_PATH PYTHONPATH="$source/python" \
  python3 "$script" "$clip" "$run/sound.wav") || fail "the README script failed: $output"
echo "README script: $output"
grep -Eq '^[1-9][0-9]* pictures, [12]\.[0-9]{2} s of sound$' <<<"$output" || fail "README script: $output"
loaded=$(env -u VEMORA_LIBRARY -u LD_LIBRARY_PATH PYTHONPATH="$source/python" python3 -c '
import vemora
vemora.load()
print(next(l.split()[-1] for l in open("/proc/self/maps") if "libvemora" in l))')
[ "$(realpath "$loaded")" = "$(realpath "$library")" ] || fail "the binding loaded $loaded"

# Every installed program has its manual page.
for program in $(grep '^/usr/bin/.' <<<"$installed" || true); do
  man -w "$(basename "$program")" >/dev/null || fail "no manual page for $program"
done
if [ "$has_player" != 1 ]; then
  exit 0
fi
command -v vemora-play | grep -qx /usr/bin/vemora-play || fail "vemora-play is not the installed one"
[ "$(loaded_library /usr/bin/vemora-play)" = "$(realpath "$library")" ] ||
  fail "the installed player does not load the installed library"
vemora-play --info "$clip" >"$run/info.json" || fail "vemora-play --info failed"
grep -q '"video_codec":"h264"' "$run/info.json" || fail "vemora-play --info: $(cat "$run/info.json")"
vemora-play --headless --speed max --events "$run/events.jsonl" "$clip" ||
  fail "vemora-play --headless exited with $?"
summary=$(grep '"summary":true' "$run/events.jsonl" || true)
echo "summary: $summary"
grep -q '"end_reached":true' <<<"$summary" || fail "the player did not reach the end of the clip"
grep -Eq '"pictures":[1-9]' <<<"$summary" || fail "the player presented no picture"

# vemora-subtitles, when the package has it, lists a subtitle file.
if [ -x /usr/bin/vemora-subtitles ]; then
  printf '1\r\n00:00:01,000 --> 00:00:02,500\r\nHello\r\n\r\n' >"$run/clip.srt"
  vemora-subtitles "$run/clip.srt" >"$run/subtitles.jsonl" || fail "vemora-subtitles failed"
  head -n 1 "$run/subtitles.jsonl" | grep -Eq '"entries": ?1\b' ||
    fail "vemora-subtitles: $(cat "$run/subtitles.jsonl")"
  grep -Eq '"start": ?1000, ?"end": ?2500' "$run/subtitles.jsonl" ||
    fail "vemora-subtitles: $(cat "$run/subtitles.jsonl")"
fi
