#!/usr/bin/env bash
# Makes short demo briefing videos from the committed slides, for a demo
# study without the real videos: vid01.mov from the Innsbruck slides, vid02.mov
# from the Paro slides, a few seconds per slide. H.264 (yuv420p, the form every
# browser decodes) in a QuickTime container with its index at the front, so
# playback starts before the whole file has arrived. A video already in the
# folder is never replaced: real studies put theirs there.
# Arguments: the media folder, optionally the slides folder (default static/briefings).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
media=${1:?usage: make-demo-videos.sh MEDIA_FOLDER [SLIDES_FOLDER]}
slides=${2:-$root/static/briefings}
seconds_per_slide=${VELKOR_DEMO_SLIDE_SECONDS:-3}

if ! command -v ffmpeg >/dev/null; then
  echo "[ERROR] ffmpeg is not installed: run bash scripts/install-deps.sh, or put vid01.mov and vid02.mov into $media" >&2
  exit 1
fi
mkdir -p "$media"
for pair in vid01:lowi vid02:paro; do
  video=$media/${pair%%:*}.mov
  prefix=${pair##*:}
  [ -f "$video" ] && continue
  if [ ! -f "$slides/$prefix-01.jpg" ]; then
    echo "[ERROR] No slides $slides/$prefix-NN.jpg to make $video from" >&2
    exit 1
  fi
  # Written under a temporary name so that a cut-short run leaves no broken video.
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -framerate "1/$seconds_per_slide" -i "$slides/$prefix-%02d.jpg" \
    -vf "scale=trunc(iw/2)*2:trunc(ih/2)*2,format=yuv420p" -r 25 \
    -c:v libx264 -preset veryfast -crf 28 -movflags +faststart -f mov "$video.part"
  mv "$video.part" "$video"
  echo "[OK] Made the demo briefing video $video from the $prefix slides (replace it with the real video)"
done
