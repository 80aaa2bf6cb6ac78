#!/usr/bin/env bash
# Makes the Debian package with scripts/package, installs it on this machine
# with dpkg -i, checks what it installed, builds the example host against the
# system install, plays a clip with the installed player, and removes the
# package again with dpkg --purge (dpkg -r would keep its record in the
# config-files state), also when a check fails, so the machine is left as it
# was.
#
#   deb-install.sh SOURCE_DIR WORK_DIR VERSION HAS_PLAYER
#
# HAS_PLAYER is 1 when the build has the player, which the package then holds.
# Needs root (dpkg -i); without it the test is skipped (exit 77).
set -euo pipefail
source=$1 work=$2 version=$3 has_player=$4

fail() { echo "FAIL: $*" >&2; exit 1; }
# The file (resolved) that the program $1 loads as libvemora.
loaded_library() { realpath "$(ldd "$1" | awk '$1 ~ /^libvemora\.so/ {print $3}')"; }

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: installing the package with dpkg -i needs root; run the tests as root to check it"
  exit 77
fi
if dpkg-query -W -f='${db:Status-Abbrev}' vemora 2>/dev/null | grep -q '^.[^n]'; then
  fail "a vemora package is known to dpkg here; this test installs and removes its own," \
    "so remove that one first (dpkg --purge vemora)"
fi

rm -rf "$work/out" "$work/run"
mkdir -p "$work/run"
"$source/scripts/package" --build-dir "$work/build" --out "$work/out" --jobs 4 \
  >"$work/package.log" 2>&1 || { cat "$work/package.log"; fail "scripts/package failed"; }
deb=$(tail -n 1 "$work/package.log")
[ -f "$deb" ] || { cat "$work/package.log"; fail "scripts/package wrote no package"; }
echo "package: $deb"

# Dependencies as dpkg-shlibdeps found them: the C++ runtime, FFmpeg, Pango,
# and the player's SDL.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
expected=(libstdc++6 libavutil57 libavformat59 libavcodec59 libpangocairo-1.0-0)
if [ "$has_player" = 1 ]; then
  expected+=(libsdl2-2.0-0)
fi
for dep in "${expected[@]}"; do
  grep -q "\b$dep\b" <<<"$depends" || fail "Depends lacks $dep"
done

remove() {
  echo "removing the package"
  dpkg --purge vemora >/dev/null
  if dpkg-query -W -f='${db:Status-Abbrev}' vemora 2>/dev/null | grep -q '^.[^n]'; then
    echo "FAIL: dpkg --purge left vemora behind: $(dpkg-query -W -f='${db:Status-Abbrev}' vemora)" >&2
    exit 1
  fi
}
trap remove EXIT
dpkg -i "$deb" >/dev/null

# What the package put on the machine.
files=$(dpkg -L vemora)
library=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/libvemora.so.$version
expected=(/usr/include/vemora/vemora.h "$library" /usr/bin/vemora-subtitles)
if [ "$has_player" = 1 ]; then
  expected+=(/usr/bin/vemora-play)
fi
for f in "${expected[@]}"; do
  grep -qx "$f" <<<"$files" || fail "the package does not install $f"
done
grep -q "libvemora.so.${version%%.*} " <<<"$(ldconfig -p)" || fail "the dynamic linker does not know libvemora"
[ "$(pkg-config --modversion vemora)" = "$version" ] || fail "pkg-config does not find vemora $version"

# A host built against the system install: no paths, no run path.
c++ -std=c++17 -o "$work/run/minimal-host" "$source/examples/minimal-host/main.cpp" \
  $(pkg-config --cflags --libs vemora) -pthread
[ "$(loaded_library "$work/run/minimal-host")" = "$(realpath "$library")" ] ||
  fail "the example host does not load the installed library"

# The installed player and the example host play a clip with video and audio
# to its end.
clip=$work/run/clip.mp4
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i testsrc2=s=320x240:r=25:d=2 -f lavfi -i sine=f=440:r=44100:d=2 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -ac 2 -shortest "$clip"
"$work/run/minimal-host" "$clip" || fail "the example host did not play the clip"
if [ "$has_player" != 1 ]; then
  exit 0
fi
command -v vemora-play | grep -qx /usr/bin/vemora-play || fail "vemora-play is not the installed one"
[ "$(loaded_library /usr/bin/vemora-play)" = "$(realpath "$library")" ] ||
  fail "the installed player does not load the installed library"
vemora-play --info "$clip" >"$work/run/info.json" || fail "vemora-play --info failed"
grep -q '"video_codec":"h264"' "$work/run/info.json" || fail "vemora-play --info: $(cat "$work/run/info.json")"
vemora-play --headless --speed max --events "$work/run/events.jsonl" "$clip" ||
  fail "vemora-play --headless exited with $?"
summary=$(grep '"summary":true' "$work/run/events.jsonl" || true)
echo "summary: $summary"
grep -q '"end_reached":true' <<<"$summary" || fail "the player did not reach the end of the clip"
grep -Eq '"pictures":[1-9]' <<<"$summary" || fail "the player presented no picture"
