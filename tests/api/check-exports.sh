#!/usr/bin/env bash
# Fails when the library's exported functions are not exactly the three entry
# points of the C++ interface and the functions of the C interface, or when
# it has no soname.
set -euo pipefail
lib=$1
defined=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWi]$/ {print $3}' | sort)
expected=$(printf '%s\n' \
  CreateInstance CreateInstanceEx DestroyInstance \
  vemora_create vemora_create_ex vemora_destroy \
  vemora_init vemora_open vemora_is_open vemora_close \
  vemora_pause vemora_is_paused vemora_resume \
  vemora_get_pos vemora_set_pos vemora_is_audio_only \
  vemora_get_audio_data vemora_get_media_info vemora_command \
  vemora_flush_audio vemora_get_pos_ex vemora_set_pos_ex | sort)
if [ "$defined" != "$expected" ]; then
  echo "exported functions differ from the entry points and the C interface:"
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
