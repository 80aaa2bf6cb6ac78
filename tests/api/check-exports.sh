#!/usr/bin/env bash
# Fails when the library exports any function other than the three entry
# points, or lacks one of them, or has no soname.
set -euo pipefail
lib=$1
defined=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWi]$/ {print $3}' | sort)
expected=$(printf '%s\n' CreateInstance CreateInstanceEx DestroyInstance | sort)
if [ "$defined" != "$expected" ]; then
  echo "exported functions differ from the three entry points:"
  diff <(echo "$expected") <(echo "$defined") || true
  exit 1
fi
# Read the headers whole first: grep -q leaving early would end objdump with
# SIGPIPE, which pipefail reports as a failure.
headers=$(objdump -p "$lib")
if ! grep -q 'SONAME *libvemora\.so\.[0-9]' <<<"$headers"; then
  echo "no soname"
  exit 1
fi
echo "exports ok: $(echo $defined)"
