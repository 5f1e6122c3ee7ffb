#!/usr/bin/env bash
# Runs scripts/run-study.sh on an installed application folder (no build):
# the first run writes the settings and prints the admin password once, the
# cloud service registers the participant, a termination ends everything the
# script started; a second run reuses settings and data and resumes.
# Arguments: source folder, build folder, cmake program.
set -euo pipefail
source_dir=$1
build_dir=$2
cmake=$3
cloud_port=7391
standin_port=7395

work=$(mktemp -d)
dist=$work/dist
script_pid=""
fail() { echo "FAIL: $*" >&2; for f in "$work"/run*.txt; do echo "--- $f" >&2; cat "$f" >&2; done; exit 1; }
finish() {
  [ -n "$script_pid" ] && kill -TERM "$script_pid" 2>/dev/null && wait "$script_pid" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT

"$cmake" --install "$build_dir" --prefix "$dist" >/dev/null

start_study() { # output file
  env -u DISPLAY -u WAYLAND_DISPLAY VELKOR_SKIP_BUILD=1 VELKOR_DIST="$dist" VELKOR_CLOUD_PORT=$cloud_port \
    VELKOR_STANDIN_PORT=$standin_port BROWSER=true bash "$source_dir/scripts/run-study.sh" >"$1" 2>&1 &
  script_pid=$!
}

# Prints the status line of GET / on the study port once it answers.
get_root() {
  local line
  for _ in $(seq 150); do
    line=$( (exec 3<>/dev/tcp/127.0.0.1/7379 && printf 'GET / HTTP/1.0\r\nHost: localhost:7379\r\n\r\n' >&3 &&
             head -n 1 <&3) 2>/dev/null) || true
    if [ -n "$line" ]; then
      echo "$line"
      return 0
    fi
    kill -0 "$script_pid" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}

# Ends the script as Ctrl+C would and checks nothing of the folder still runs.
stop_study() {
  kill -TERM "$script_pid"
  wait "$script_pid" || true
  script_pid=""
  sleep 0.5
  for proc in /proc/[0-9]*; do
    exe=$(readlink "$proc/exe" 2>/dev/null || true)
    case $exe in "$dist"/*) fail "still running after the script ended: $exe" ;; esac
  done
}

start_study "$work/run1.txt"
status=$(get_root) || fail "the study application did not answer"
case $status in *" 200 "*) ;; *) fail "GET / answered '$status'" ;; esac

settings=$dist/settings.json
[ -f "$settings" ] || fail "no settings.json written"
[ "$(stat -c %a "$settings")" = 600 ] || fail "settings.json is not owner-only"
grep -q "\"DO_API_URL\": \"http://127.0.0.1:$cloud_port\"" "$settings" || fail "DO_API_URL does not name the local cloud"
key=$(sed -n 's/.*"DO_API_KEY": "\([0-9a-f]\{64\}\)".*/\1/p' "$settings")
password=$(sed -n 's/.*"ADMIN_PASSWORD": "\([^"]*\)".*/\1/p' "$settings")
[ -n "$key" ] || fail "no 64-hex-digit DO_API_KEY in settings.json"
[ ${#password} = 9 ] || fail "the admin password is not nine characters"
[ "$(grep -c -- "$password" "$work/run1.txt")" = 1 ] || fail "the admin password is not printed exactly once"
grep -q -- "$key" "$work/run1.txt" && fail "the API key was printed"
# No videos in the media folder: demo videos were made from the slides (the
# browser tests play them in Chromium).
for video in vid01 vid02; do
  [ -s "$dist/cloud-data/media/$video.mov" ] || fail "no demo video $video.mov was made"
  grep -q "Made the demo briefing video $dist/cloud-data/media/$video.mov" "$work/run1.txt" ||
    fail "the script did not say it made $video.mov"
done

# A second copy refuses to start instead of ending the running study.
second_rc=0
env -u DISPLAY -u WAYLAND_DISPLAY VELKOR_SKIP_BUILD=1 VELKOR_DIST="$dist" VELKOR_CLOUD_PORT=$cloud_port \
  VELKOR_STANDIN_PORT=$standin_port BROWSER=true bash "$source_dir/scripts/run-study.sh" >"$work/run-second.txt" 2>&1 ||
  second_rc=$?
[ "$second_rc" = 1 ] || fail "a second copy while the study runs exited with $second_rc, not 1"
grep -q "already in use" "$work/run-second.txt" || fail "a second copy did not say that the study is already running"
kill -0 "$script_pid" 2>/dev/null || fail "a second copy ended the running study"
status=$(get_root) || fail "the study application stopped answering after a second copy was tried"

"$dist/tools/velkor-study-cloud" export --data "$dist/cloud-data" --out "$work/export" >/dev/null
[ "$(wc -l <"$work/export/participants.csv")" = 2 ] || fail "the cloud service did not register one participant"
participant=$(sed -n '2s/,.*//p' "$work/export/participants.csv")
stop_study

start_study "$work/run2.txt"
status=$(get_root) || fail "the study application did not answer on the second run"
grep -q "Admin password" "$work/run2.txt" && fail "the second run printed a password again"
grep -q "$key" "$settings" || fail "the second run replaced the settings"
grep -q "Made the demo briefing video" "$work/run2.txt" && fail "the second run made the videos again"
grep -aq "\[RESUME\] Participant $participant" "$dist/temp/log.txt" || fail "the second run did not resume $participant"
stop_study
echo "run-study.sh: first and second run behave"
