#!/usr/bin/env bash
# Makes the small clips the tests use into the folder given as $1.
set -euo pipefail
out=$1
mkdir -p "$out"
