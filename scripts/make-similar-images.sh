#!/usr/bin/env bash
# Makes a labelled set of similar images from the pictures shipped by gnome-backgrounds: for every
# base picture a folder holding the picture itself (original.jpg) and copies changed in one way each
# (lower JPEG quality, half size, cropped by 4 % a side, brighter, PNG, turned 90/180/270 degrees,
# mirrored). Files in one folder are copies of one picture; files in different folders are different
# pictures (of a design shipped dark and light, only the light one is used). With a filler count, that many further pictures (tiles cut from the bases at many
# positions and sizes, turned to portrait or landscape) go into OUT/filler for benchmarks.
#
# Usage: make-similar-images.sh OUT [LONGER_SIDE=800] [MAX_BASES=all] [FILLER=0]
set -euo pipefail
out=${1:?usage: make-similar-images.sh OUT [LONGER_SIDE] [MAX_BASES] [FILLER]}
side=${2:-800}
max=${3:-0}
filler=${4:-0}
source_dir=/usr/share/backgrounds/gnome
command -v vips >/dev/null || { echo "vips (libvips-tools) is not installed" >&2; exit 1; }
[ -d "$source_dir" ] || { echo "$source_dir is missing (gnome-backgrounds)" >&2; exit 1; }
mkdir -p "$out"

count=0
bases=()
for picture in "$source_dir"/*.webp "$source_dir"/*.jpg "$source_dir"/*.png; do
  [ -f "$picture" ] || continue
  name=$(basename "${picture%.*}")
  # The dark and light renderings of one design are the same picture in other colours: only one
  # of them is a base, so that different folders always hold different pictures.
  case "$name" in *-d) [ -e "${picture%-d.*}-l.${picture##*.}" ] && continue ;; esac
  dir="$out/$name"
  mkdir -p "$dir"
  base="$dir/original.jpg"
  vips thumbnail "$picture" "$base[Q=92]" "$side" --height "$side"
  width=$(vipsheader -f width "$base")
  height=$(vipsheader -f height "$base")
  vips copy "$base" "$dir/reencoded.jpg[Q=35]"
  vips resize "$base" "$dir/resized.jpg[Q=90]" 0.6
  vips copy "$base" "$dir/converted.png"
  cx=$((width * 4 / 100)); cy=$((height * 4 / 100))
  vips crop "$base" "$dir/cropped.jpg[Q=90]" "$cx" "$cy" $((width - 2 * cx)) $((height - 2 * cy))
  vips linear "$base" "$dir/brighter.jpg[Q=90]" 1 30 --uchar
  vips rot "$base" "$dir/rotated90.jpg[Q=90]" d90
  vips rot "$base" "$dir/rotated180.jpg[Q=90]" d180
  vips rot "$base" "$dir/rotated270.jpg[Q=90]" d270
  vips flip "$base" "$dir/mirrored.jpg[Q=90]" horizontal
  bases+=("$base")
  count=$((count + 1))
  if [ "$max" -gt 0 ] && [ "$count" -ge "$max" ]; then break; fi
done

if [ "$filler" -gt 0 ]; then
  mkdir -p "$out/filler"
  made=0
  round=0
  while [ "$made" -lt "$filler" ]; do
    for base in "${bases[@]}"; do
      [ "$made" -lt "$filler" ] || break
      width=$(vipsheader -f width "$base")
      height=$(vipsheader -f height "$base")
      # A tile of a fifth to a half of the picture at a position that moves with every round.
      tw=$((width * (20 + (round * 7 + made) % 31) / 100))
      th=$((height * (20 + (round * 11 + made) % 31) / 100))
      x=$(((width - tw) * ((round * 37 + made * 13) % 101) / 100))
      y=$(((height - th) * ((round * 53 + made * 29) % 101) / 100))
      vips crop "$base" "$out/filler/tile$made.jpg[Q=90]" "$x" "$y" "$tw" "$th"
      vips resize "$out/filler/tile$made.jpg" "$out/filler/t.v" 2
      vips copy "$out/filler/t.v" "$out/filler/tile$made.jpg[Q=90]"
      rm -f "$out/filler/t.v"
      made=$((made + 1))
    done
    round=$((round + 1))
  done
fi
echo "$count base pictures in $out"
