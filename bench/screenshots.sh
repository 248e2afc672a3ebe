#!/usr/bin/env bash
# What a player's eye can catch while keys flow: screenshots of xterm or
# rxvt-unicode, under an Xvfb of its own, taken at random moments while a, d,
# s and Space arrive about 30 times a second, and sorted by what they show:
# a whole board, a whole well over a blank help line, a blank well, a
# half-drawn board (the top rows drawn, those below still empty), a board
# mixed from the rows of two boards, or another screen (the title, the
# game-over banner, anything else). Two builds take turns in blocks of shots,
# OLD first, so that both meet the same load, and the one-minute load average
# is read at the start and the end of every block.
#
#   bench/screenshots.sh OLD NEW TERMINAL [SHOTS [BLOCKS [EXAMPLES]]]
#
# OLD and NEW are game binaries; TERMINAL is xterm or urxvt; SHOTS a block
# (default 300) and BLOCKS of each build (default 2), so OLD, NEW, OLD, NEW.
# With EXAMPLES, a folder, the first shots of each kind from each build are
# kept there as PNG files, to check the sorting by eye. Keys and boards a
# second are the bytes the game read and its write calls (one a board), from
# /proc/PID/io over the time keys flowed.
#
# Each game runs in a new terminal of 80x24 cells in the fixed font (6x13
# pixels), as `TERMINAL -e GAME`; the script types 1 and Enter at the menu,
# and x and Enter at GAME OVER, after which the next game starts in a new
# terminal. Shots are `xwd -root`; bench/screenshots.py, beside this script,
# finds the character grid in a shot of the first board of each game and sorts
# every shot by the ink in its cells. Every process started here (Xvfb, the
# terminals, the games in them, xdotool, the helper) is stopped by its process
# id at the end, on Ctrl-C too, and the temporary folder goes with them.
#
# Needs the Debian packages xvfb xfonts-base xterm rxvt-unicode xdotool
# x11-apps x11-utils python3 python3-numpy python3-pil, and installs those
# missing (as root, after `apt-get update`). A benchmark, not a test: nothing
# here runs in CI.
set -euo pipefail

usage() {
    echo "usage: bench/screenshots.sh OLD NEW xterm|urxvt [SHOTS [BLOCKS [EXAMPLES]]]" >&2
    exit 2
}
(($# >= 3 && $# <= 6)) || usage
old=$(realpath "$1")
new=$(realpath "$2")
terminal=$3
shots_per_block=${4:-300}
blocks=${5:-2}
examples=${6:-}
for game in "$old" "$new"; do
    [[ -x $game ]] || { echo "screenshots: no game at $game" >&2; exit 1; }
done
[[ $terminal == xterm || $terminal == urxvt ]] || usage
[[ $shots_per_block =~ ^[1-9][0-9]*$ && $blocks =~ ^[1-9][0-9]*$ ]] || usage
[[ -z $examples ]] || mkdir -p "$examples"
here=$(dirname "$(realpath "$0")")

packages=(xvfb xfonts-base xterm rxvt-unicode xdotool x11-apps x11-utils python3 python3-numpy
    python3-pil)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null | grep -qx installed ||
        missing+=("$package")
done
if ((${#missing[@]})); then
    echo "screenshots: installing ${missing[*]}" >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
fi

# Keys a second is about 1000 / (delay + xdotool's own few milliseconds).
key_delay_ms=31
keys_per_feeder=18000  # ten minutes, longer than any game; one that lasts gets another

work=$(mktemp -d)
xvfb_pid=""
terminal_pid=""
game_pid=""
feeder_pid=""
helper_PID=""
# Whether a process runs: a child that has ended stays a zombie until it is
# waited for, and kill -0 still finds that.
running() {  # process id
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [[ ${stat:0:1} != Z ]]
}
stop() {  # process id: ends it, and reaps it if it is this shell's child
    [[ -n $1 ]] || return 0
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
stop_feeder() {
    [[ -n $feeder_pid ]] || return 0
    stop "$feeder_pid"
    feeder_pid=""
    # Stopped between a press and its release, xdotool leaves the key down,
    # and the server repeats it into the next game's menu.
    xdotool keyup a d s space 2>/dev/null || true
}
stop_game() {
    stop_feeder
    stop "$terminal_pid"
    terminal_pid=""
    # The terminal hangs up on the game; should the game outlive it, it is
    # stopped by the process id it wrote, if that is still the game.
    if [[ -n $game_pid && $(readlink "/proc/$game_pid/exe" 2>/dev/null) == "$game_binary" ]]; then
        kill "$game_pid" 2>/dev/null || true
    fi
    game_pid=""
}
cleanup() {
    set +e  # after Ctrl-C some are gone already: stop the rest all the same
    stop_game
    stop "$helper_PID"
    stop "$xvfb_pid"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# ---- The X server and the helper ----------------------------------------------------

# -displayfd: Xvfb takes the first free display and writes its number.
screen_w=640 screen_h=400
Xvfb -displayfd 3 -screen 0 "${screen_w}x${screen_h}x24" -nolisten tcp -noreset 3>"$work/display" \
    2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [[ -s $work/display ]] && break
    sleep 0.1
done
[[ -s $work/display ]] || { cat "$work/xvfb.log" >&2; exit 1; }
DISPLAY=":$(cat "$work/display")"
export DISPLAY
# The terminals read no resources of the user running this.
export HOME=$work
unset XENVIRONMENT XAPPLRESDIR

# Debian's python3, which has the Debian packages' modules, whatever else
# comes first on PATH.
coproc helper { exec /usr/bin/python3 "$here/screenshots.py"; }
answer=""
ask() {
    printf '%s\n' "$*" >&"${helper[1]}"
    IFS= read -r -t 60 answer <&"${helper[0]}" || { echo "screenshots: no answer to: $*" >&2; exit 1; }
    [[ $answer != error* ]] || { echo "screenshots: $answer" >&2; exit 1; }
}

shot() {
    xwd -root -silent -out "$work/shot.xwd"
}

now_ms() {
    echo $((${EPOCHREALTIME/./} / 1000))
}

# ---- One game -------------------------------------------------------------------------

# Starts the game in a new terminal and waits for its title; sets
# terminal_pid, game_pid and window (x y w h of the window's inside).
window=""
game_binary=""
start_game() {  # binary
    game_binary=$1
    rm -f "$work/game.pid"
    # The shell writes its process id, which the game then takes over.
    # shellcheck disable=SC2016
    local command=(sh -c 'echo $$ >"$0"; exec "$1"' "$work/game.pid" "$game_binary")
    if [[ $terminal == xterm ]]; then
        xterm -fn fixed -b 2 -geometry 80x24+0+0 -e "${command[@]}" 2>>"$work/terminal.log" &
    else
        urxvt -fn fixed -b 2 +sb -geometry 80x24+0+0 -e "${command[@]}" 2>>"$work/terminal.log" &
    fi
    terminal_pid=$!
    local id
    id=$(timeout 10 xdotool search --sync --pid "$terminal_pid" | head -1) || true
    [[ -n $id ]] || { echo "screenshots: no $terminal window" >&2; cat "$work/terminal.log" >&2; exit 1; }
    for _ in $(seq 100); do
        [[ -s $work/game.pid ]] && break
        sleep 0.05
    done
    game_pid=$(cat "$work/game.pid")
    local info x y border w h
    info=$(xwininfo -id "$id")
    x=$(awk '/Absolute upper-left X/ { print $NF }' <<<"$info")
    y=$(awk '/Absolute upper-left Y/ { print $NF }' <<<"$info")
    border=$(awk '/Border width/ { print $NF }' <<<"$info")
    w=$(awk '/Width:/ { print $NF }' <<<"$info")
    h=$(awk '/Height:/ { print $NF }' <<<"$info")
    window="$((x + border)) $((y + border)) $w $h"
    ((x + border + w <= screen_w && y + border + h <= screen_h)) || {
        echo "screenshots: the $terminal window ($w x $h) is larger than the screen" >&2
        exit 1
    }
    xdotool mousemove $((x + w / 2)) $((y + h / 2))
    timeout 5 xdotool windowfocus --sync "$id" || true
    for _ in $(seq 200); do
        shot
        ask title "$work/shot.xwd" "$window"
        [[ $answer == yes ]] && return 0
        sleep 0.05
    done
    echo "screenshots: the title never showed in $terminal" >&2
    exit 1
}

# Chooses 1 at the menu and finds the grid in a shot of the first board,
# taken before any key moves the piece.
begin_play() {
    xdotool key 1 Return
    sleep 0.3
    for _ in $(seq 200); do
        shot
        ask calibrate "$work/shot.xwd" "$window"
        [[ $answer == ok* ]] && return 0
        sleep 0.05
    done
    [[ -z $examples ]] || ask png "$work/shot.xwd" "$examples/$terminal-no-grid.png"
    echo "screenshots: no whole board found in $terminal to find its grid" >&2
    exit 1
}

start_feeder() {
    local keys=() choices=(a d s space) i
    for ((i = 0; i < keys_per_feeder; i++)); do
        keys+=("${choices[RANDOM % 4]}")
    done
    xdotool key --delay "$key_delay_ms" "${keys[@]}" &
    feeder_pid=$!
}

# The bytes the game has read (its keys) and its write calls (one a board).
game_io() {
    awk '/^rchar:/ { r = $2 } /^syscw:/ { w = $2 } END { if (r != "") print r, w }' \
        "/proc/$game_pid/io" 2>/dev/null || true
}

# ---- Counting -------------------------------------------------------------------------

kinds=(whole help-blank blank half-drawn mixed other)
declare -A count=() examples_kept=()
declare -A keys_read=() boards=() play_ms=() games=() other_kinds=()
for build in old new; do
    for kind in "${kinds[@]}"; do count[$build,$kind]=0; done
    keys_read[$build]=0 boards[$build]=0 play_ms[$build]=0 games[$build]=0 other_kinds[$build]=""
done
# The lowest and highest one-minute load average read at a block's start or end.
# read_load sets load to the one now, in this shell, not a subshell.
load="" load_low="" load_high=""
read_load() {
    read -r load _ </proc/loadavg
    if [[ -z $load_low ]] || awk -v a="$load" -v b="$load_low" 'BEGIN { exit !(a < b) }'; then
        load_low=$load
    fi
    if [[ -z $load_high ]] || awk -v a="$load" -v b="$load_high" 'BEGIN { exit !(a > b) }'; then
        load_high=$load
    fi
}

keep_example() {  # build, kind
    local name=${2// /-}
    local n=${examples_kept[$1,$name]:-0}
    ((n < 3)) || return 0
    examples_kept[$1,$name]=$((n + 1))
    ask png "$work/shot.xwd" "$examples/$terminal-$1-$name-$((n + 1)).png"
}

# Takes shots of one build until the block has its count, game after game.
run_block() {  # build, binary
    local build=$1 binary=$2 taken=0 block_start load_start
    block_start=$(now_ms)
    read_load
    load_start=$load
    while ((taken < shots_per_block)); do
        start_game "$binary"
        begin_play
        games[$build]=$((games[$build] + 1))
        local io_before started others=0
        io_before=$(game_io)
        started=$(now_ms)
        start_feeder
        while ((taken < shots_per_block)); do
            sleep "0.$(printf '%03d' $((50 + RANDOM % 301)))"  # 0.05 to 0.35 s
            running "$terminal_pid" || break  # the game ended by itself
            if ! running "$feeder_pid"; then
                wait "$feeder_pid" || true
                start_feeder
            fi
            shot
            ask classify "$work/shot.xwd"
            local kind=${answer%% *}
            taken=$((taken + 1))
            count[$build,$kind]=$((count[$build,$kind] + 1))
            if [[ $kind == other ]]; then
                other_kinds[$build]+=" ${answer#other }"
                others=$((others + 1))
            else
                others=0
            fi
            [[ -z $examples ]] || keep_example "$build" "$answer"
            # GAME OVER, or a screen that has stayed other for a few shots.
            if [[ $answer == "other banner" ]] || ((others >= 10)); then
                break
            fi
        done
        local io_after r0 w0 r1 w1
        io_after=$(game_io)
        play_ms[$build]=$((play_ms[$build] + $(now_ms) - started))
        if [[ -n $io_before && -n $io_after ]]; then
            read -r r0 w0 <<<"$io_before"
            read -r r1 w1 <<<"$io_after"
            keys_read[$build]=$((keys_read[$build] + r1 - r0))
            boards[$build]=$((boards[$build] + w1 - w0))
        fi
        stop_feeder
        if running "$terminal_pid" && ((taken < shots_per_block)); then
            xdotool key x Return
            for _ in $(seq 50); do
                running "$terminal_pid" || break
                sleep 0.1
            done
        fi
        stop_game
    done
    read_load
    printf 'screenshots: %s block of %d shots in %s: %d s, load %s to %s\n' "$build" "$taken" \
        "$terminal" $((($(now_ms) - block_start) / 1000)) "$load_start" "$load" >&2
}

start=$(now_ms)
echo "screenshots: $terminal ($(dpkg-query -W -f '${Version}' \
    "$([[ $terminal == xterm ]] && echo xterm || echo rxvt-unicode)")) on $DISPLAY," \
    "$shots_per_block shots a block, $blocks blocks of each build" >&2
for ((block = 0; block < blocks; block++)); do
    run_block old "$old"
    run_block new "$new"
done

# ---- The table ------------------------------------------------------------------------

echo "| Terminal | Build | Shots | Whole | Help line blank | Blank | Half-drawn | Mixed | Other | Games | Keys a second | Boards a second |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
for build in old new; do
    binary=$old
    [[ $build == new ]] && binary=$new
    total=0
    for kind in "${kinds[@]}"; do total=$((total + count[$build,$kind])); done
    row="| $terminal | $build ($binary) | $total"
    for kind in "${kinds[@]}"; do
        row+=" | $(awk -v n="${count[$build,$kind]}" -v t="$total" \
            'BEGIN { printf "%d (%.2f %%)", n, 100 * n / t }')"
    done
    row+=" | ${games[$build]} | $(awk -v k="${keys_read[$build]}" -v b="${boards[$build]}" \
        -v ms="${play_ms[$build]}" 'BEGIN { printf "%.1f | %.1f", 1000 * k / ms, 1000 * b / ms }') |"
    echo "$row"
done
for build in old new; do
    [[ -n ${other_kinds[$build]} ]] || continue
    # shellcheck disable=SC2086
    printf 'Other, %s: %s\n' "$build" "$(printf '%s\n' ${other_kinds[$build]} | sort | uniq -c |
        awk '{ printf "%s%s %d", (NR > 1 ? ", " : ""), $2, $1 }')"
done
echo "Took $((($(now_ms) - start) / 1000)) s, at one-minute load averages of $load_low to $load_high."
