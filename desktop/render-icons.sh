#!/usr/bin/env bash
# Renders the application icons' PNG sizes from their SVGs. The PNGs are committed, so
# only whoever changes an SVG runs this (it needs rsvg-convert: apt-get install librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/icons/hicolor"
sizes=(16 22 24 32 48 64 128 256)
for svg in scalable/apps/*.svg; do
  name=$(basename "$svg" .svg)
  for size in "${sizes[@]}"; do
    mkdir -p "${size}x${size}/apps"
    rsvg-convert --width "$size" --height "$size" "$svg" --output "${size}x${size}/apps/$name.png"
  done
done
