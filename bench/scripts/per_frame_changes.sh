#!/usr/bin/env bash
# Scripts that change some state in every frame, each timed as a whole process (a fresh
# process per run) beside a quiet script of the same length (one event, in its last frame),
# so the difference is what the changes cost. Usage:
#   bench/scripts/per_frame_changes.sh [touchpiano binary] [WxH] [runs] [scale]
# `scale` multiplies every script's length (0.5: half as many frames and changes); the cost
# per change should not move with it. Prints per script: frames, changes, median seconds of
# the quiet and the busy runs, the extra milliseconds per change and the busy/quiet ratio.
# The "same work" rows hold Space as the busy rows do (a panorama in every frame it is held),
# without the taps or the other keys.
set -euo pipefail
bin=${1:-build/touchpiano}
size=${2:-320x180}
runs=${3:-3}
scale=${4:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each generator gets the script's length in frames and prints the busy script.
gen_switches() { for ((i = 0; i < $1 / 2; i++)); do  # a tap lands, lifts and switches: every 2nd frame
    if ((i % 2 == 0)); then echo "$((2 * i)) tap OrbitViewButton"; else echo "$((2 * i)) tap BackButton"; fi; done; }
gen_button() { for ((f = 0; f < $1; f++)); do echo "$f tap PanoramaButton"; done; }
gen_space() { echo "0 key down Space"; echo "$(($1 - 1)) key down Space"; }
gen_ads() { local m=(fill fail off); for ((f = 0; f < $1; f++)); do echo "$f ads ${m[f % 3]}"; done; }
gen_axis() { for ((f = 0; f < $1; f++)); do echo "$f axis Horizontal $(((f % 3) - 1))"; done; }
gen_keys() {
    local keys=(Space LeftShift RightShift Left Right Up Down A B C D E F G H I J K L M N O P Q R S T U V W X Y Z)
    for ((f = 0; f < $1; f++)); do
        local verb=down
        ((f % 2)) && verb=up
        for k in "${keys[@]}"; do echo "$f key $verb $k"; done
    done
}
gen_space_alternate() { for ((f = 0; f < $1; f++)); do
    if ((f % 2)); then echo "$f key up Space"; else echo "$f key down Space"; fi; done; }

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
# Wall seconds of one run.
timed() {
    /usr/bin/time -f %e -o "$work/t" "$bin" --headless --size "$size" --data-dir "$work/data" "$@" \
        >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    cat "$work/t"
}

printf '%-32s %6s %7s %8s %8s %9s %6s\n' script frames changes quiet_s busy_s extra_ms ratio
while read -r name base perFrame gen; do
    frames=$(awk -v b="$base" -v s="$scale" 'BEGIN {printf "%d", b * s}')
    changes=$(awk -v f="$frames" -v p="$perFrame" 'BEGIN {printf "%d", f * p}')
    "$gen" "$frames" >"$work/busy.txt"
    echo "$((frames - 1)) axis Quiet 0" >"$work/quiet.txt"
    : >"$work/q"
    : >"$work/b"
    for ((r = 0; r < runs; r++)); do  # interleaved, so drift hits both alike
        timed --frames "$frames" --script "$work/quiet.txt" >>"$work/q"
        timed --frames "$frames" --script "$work/busy.txt" >>"$work/b"
    done
    q=$(median <"$work/q")
    b=$(median <"$work/b")
    awk -v n="$name" -v f="$frames" -v c="$changes" -v q="$q" -v b="$b" \
        'BEGIN {printf "%-32s %6d %7d %8.2f %8.2f %9.2f %6.2f\n", n, f, c, q, b, 1000 * (b - q) / c, b / q}'
done <<'LIST'
scene_switch_every_2nd_frame 2000 0.5 gen_switches
button_tapped_every_frame 2000 1 gen_button
space_held(same_work) 2000 1 gen_space
advert_mode_every_frame 3000 1 gen_ads
axis_every_frame 20000 1 gen_axis
every_key_down_up_every_frame 3000 1 gen_keys
space_every_2nd_frame(same_work) 3000 1 gen_space_alternate
LIST
