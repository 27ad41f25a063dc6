#!/bin/sh
# Instructions per carrier frame, per attached dome frame and per released
# dome frame, counted by callgrind over 200 steady frames of each world:
#   bench/callgrind_counts.sh [build/release/bin/frame_counts]
# Needs valgrind. BENCHMARKS.md keeps the figures to hold a change against.
set -eu
counts=${1:-build/release/bin/frame_counts}
frames=200
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

instructions() {
    valgrind --tool=callgrind --toggle-collect='*measuredFrames*' --callgrind-out-file="$dir/$1.out" \
        "$counts" "$1" "$frames" >/dev/null 2>&1
    sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$dir/$1.out"
}

carrier=$(instructions carrier)
attached=$(instructions attached)
released=$(instructions released)
floorAttached=$(instructions floor-attached)
floorReleased=$(instructions floor-released)
echo "frames counted: $frames"
echo "per carrier frame:       $((carrier / frames))"
echo "per attached dome frame: $(((attached - carrier) / (6 * frames)))"
echo "per released dome frame: $(((released - carrier) / (6 * frames)))"
echo "demo frame, attached:    $((attached / frames))"
echo "demo frame, released:    $((released / frames))"
echo "floor, attached:         $((floorAttached / frames))"
echo "floor, released:         $((floorReleased / frames))"
