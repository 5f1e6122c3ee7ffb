#!/usr/bin/env bash
# Generates the twenty briefing slides static/briefings/lowi-01.jpg ...
# paro-10.jpg: plain placeholder slides that name the airport, the approach
# and the slide number in large type. The JPEGs are committed; this script is
# only needed to change them. Needs ImageMagick's `convert` and the DejaVu
# fonts (Debian: apt-get install imagemagick fonts-dejavu-core).
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
out="$root/static/briefings"
mkdir -p "$out"
command -v convert >/dev/null || { echo "ImageMagick 'convert' not found: apt-get install imagemagick" >&2; exit 2; }
bold=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
regular=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
for font in "$bold" "$regular"; do
  [ -f "$font" ] || { echo "font $font not found: apt-get install fonts-dejavu-core" >&2; exit 2; }
done

topics=("Overview" "Airport and runways" "Arrival route" "Terrain and obstacles" "Approach procedure"
        "Visual segment" "Minima and speeds" "Missed approach" "Threats and errors" "Summary")

make_slides() {
  local prefix=$1 approach=$2 airport=$3 background=$4
  for n in $(seq 1 10); do
    local number
    number=$(printf '%02d' "$n")
    convert -size 1280x720 "xc:$background" \
      -fill '#f5f5f5' -font "$bold" -pointsize 64 -gravity north -annotate +0+90 "$airport" \
      -font "$regular" -pointsize 40 -annotate +0+190 "Approach $approach briefing" \
      -fill '#ffd84d' -font "$bold" -pointsize 120 -gravity center -annotate +0+60 "Slide $n / 10" \
      -fill '#f5f5f5' -font "$regular" -pointsize 44 -gravity south -annotate +0+90 "${topics[$((n - 1))]}" \
      -strip -quality 82 "$out/$prefix-$number.jpg"
  done
}

make_slides lowi 1 "Innsbruck (LOWI)" '#1e3a5f'
make_slides paro 2 "Paro (VQPR)" '#3f2a56'
echo "wrote 20 slides to $out"
