#!/usr/bin/env bash
# What a tmux pane running bash shows when a game is stopped, continued in
# the background, started there, and resized, at play and at the menu: the
# pane's screen, as `tmux capture-pane -p` shows it, at each step below, and
# a line that sums it up (whole boards, help lines, the title's frame, the
# too-small message, bash's "Stopped" lines).
#
#   bench/tmux_jobs.sh GAME...
#
# For each GAME, a game binary, each case runs in a fresh 80x24 pane (a
# session of its own) of a tmux server of its own (`tmux -L` with a name of
# this run, no configuration file), running `bash --norc --noprofile -i` with
# the prompt "$ ":
#   bg      during play, Ctrl-Z, `bg`, 3 s later the pane; Enter typed at the
#           shell (bash tells of a job that stopped only before its next
#           prompt), the pane; then `fg`, the pane
#   &       `GAME &`, 3 s later the pane; Enter, the pane; `fg`, the pane
#   menu    at the menu, the window resized to 20x5, then back to 80x24, the
#           pane at each size
#   stopped during play, Ctrl-Z, the window resized to 50x30, `fg`, the pane;
#           then resized to 80x24, the pane
#   menu-bg at the menu, Ctrl-Z, `bg`, 3 s later the pane; Enter, the pane;
#           then `fg`, the pane
#   over    at GAME OVER (s typed about 20 times a second until it shows),
#           resized to 20x5 and back to 80x24, the pane; then Ctrl-Z, `bg`,
#           3 s later the pane; Enter, the pane; `fg`, the pane
# Sizes are set with `resize-window`, which tells the pane as a terminal
# window's resize would. Each game is ended with Ctrl-C, or 2 and Enter at
# the menu, and any game still running at the end of its case is stopped by
# its process id, as is the server at the end, on Ctrl-C too; the server's
# socket is removed, and the temporary folder. Between `bg` (or the command
# with "&") and `fg`, the bytes the pane received are counted, with the
# marks of a game among them. Needs tmux and bash. A benchmark, not a test: nothing
# here runs in CI.
set -euo pipefail
# The texts of the game's screens, as the tests expect them.
source "$(dirname "$0")/../tests/support/screens/game_texts.sh"

(($# >= 1)) || { echo "usage: bench/tmux_jobs.sh GAME..." >&2; exit 2; }
command -v tmux >/dev/null || { echo "tmux_jobs: needs tmux" >&2; exit 1; }
games=()
for game in "$@"; do
    games+=("$(realpath "$game")")
    [[ -x ${games[-1]} ]] || { echo "tmux_jobs: no game at $game" >&2; exit 1; }
done

socket="tmux-jobs-$$"
server_pid=""
socket_path=""
work=$(mktemp -d)
game=""
game_pid=""
# Stops the case's game by its process id, if it is still that game, and
# continues it should it be stopped, so that it sees the signal.
stop_game() {
    if [[ -n $game_pid && $(readlink "/proc/$game_pid/exe" 2>/dev/null) == "$game" ]]; then
        kill -TERM "$game_pid" 2>/dev/null || true
        kill -CONT "$game_pid" 2>/dev/null || true
    fi
    game_pid=""
}
cleanup() {
    stop_game
    # Still the server, not a process that took its id since.
    if [[ -n $server_pid && $(cat "/proc/$server_pid/comm" 2>/dev/null) == tmux* ]]; then
        kill "$server_pid"
    fi
    # Killed, the server leaves its socket behind.
    [[ -z $socket_path ]] || rm -f "$socket_path"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT

tm() {
    tmux -L "$socket" -f /dev/null "$@"
}

# Waits until the pane's screen shows the text; fails after 30 s.
wait_for() {  # pane, text
    local _
    for _ in $(seq 300); do
        tm capture-pane -p -t "$1" | grep -qF -- "$2" && return 0
        sleep 0.1
    done
    echo "tmux_jobs: \"$2\" never showed" >&2
    tm capture-pane -p -t "$1" >&2
    return 1
}

# The screen, its trailing empty lines left out, and what it holds.
show() {  # pane, what was done
    local text
    text=$(tm capture-pane -p -t "$1")
    echo "-- $2 ($(tm display-message -p -t "$1" '#{pane_width}x#{pane_height}')):"
    awk '{ lines[NR] = $0 } NF { last = NR }
        END { for (i = 1; i <= last; i++) print "    |" lines[i] }' <<<"$text"
    # A whole board: the walls on 20 rows from the top, the floor below them,
    # an empty line and the help line.
    local whole
    whole=$(awk -v well="$well_rows" -v empty="$empty_well_row" -v floor="$floor" -v help_row="$rows_needed" \
        -v help_end="$help_end" '
        NR <= well && index($0, empty) == 1 { walls++ } NR == well + 1 && $0 == floor { floor_seen = 1 }
        NR == well + 2 && NF == 0 { gap = 1 }
        NR == help_row && substr($0, length($0) - length(help_end) + 1) == help_end { help = 1 }
        END { print walls == well && floor_seen && gap && help ? "yes" : "no" }' \
        <<<"$(tr "$block" ' ' <<<"$text")")
    local between="^$wall[^$wall]{$((board_columns - 2))}$wall\$"
    printf '   whole board at the top: %s; rows between walls %d, floors %d, help lines %d, title frames %d,' \
        "$whole" "$(grep -cE "$between" <<<"$text" || true)" "$(grep -c "^$floor" <<<"$text" || true)" \
        "$(grep -cF -- "$help_end" <<<"$text" || true)" "$(grep -c "^${title:0:6}" <<<"$text" || true)"
    printf ' "%s" %d, "Stopped" %d, prompts %d\n' "${too_small_first_words% }" \
        "$(grep -cF -- "${too_small_first_words% }" <<<"$text" || true)" \
        "$(grep -c 'Stopped' <<<"$text" || true)" "$(grep -c '^\$ ' <<<"$text" || true)"
}

new_pane() {  # name
    tm new-session -d -s "$1" -x "$usual_columns" -y "$usual_rows" \
        "env -i HOME=/nonexistent PATH=/usr/bin:/bin TERM=screen PS1='\$ ' bash --norc --noprofile -i"
    if [[ -z $server_pid ]]; then
        server_pid=$(tm display-message -p '#{pid}')
        socket_path=$(tm display-message -p '#{socket_path}')
    fi
    wait_for "$1" '$'
}

# The game's process id: the shell's one child.
find_game() {  # pane
    local shell children _
    shell=$(tm display-message -p -t "$1" '#{pane_pid}')
    for _ in $(seq 50); do
        children=$(cat "/proc/$shell/task/$shell/children" 2>/dev/null || true)
        if [[ -n $children ]]; then
            game_pid=${children%% *}
            return 0
        fi
        sleep 0.1
    done
    echo "tmux_jobs: no game under the shell" >&2
    return 1
}

# Starts the game in the pane (in the background with "&"), at its menu.
start_menu() {  # pane, [&]
    tm send-keys -t "$1" "$game${2:+ $2}" Enter
    find_game "$1"
    [[ -n ${2:-} ]] || wait_for "$1" "$menu_prompt_shown"
}

start_play() {  # pane
    start_menu "$1"
    tm send-keys -t "$1" 1 Enter
    wait_for "$1" "$help_end"
    sleep 0.5
}

stop_with_ctrl_z() {  # pane
    tm send-keys -t "$1" C-z
    wait_for "$1" 'Stopped'
}

resize() {  # pane, columns, rows
    tm resize-window -t "$1" -x "$2" -y "$3"
    sleep 1
}

# What reaches the pane while the game should be stopped in the background,
# from before `bg` (or the command with "&") to before `fg`: tmux copies the
# pane's output to a file meanwhile. Bash's own bytes are there too (its
# lines, prompts and the bracketed-paste switches of its line editor); the
# marks of a game are the switch to the alternate screen, the cursor hidden,
# and walls.
record_start() {  # pane
    : >"$work/pane-output"
    tm pipe-pane -t "$1" "cat >>'$work/pane-output'"
}
record_end() {  # pane
    tm pipe-pane -t "$1"
    sleep 0.3
    local output
    output=$(cat -v "$work/pane-output")
    printf -- '-- from before it to before fg the pane got %d bytes, with %d switches to the alternate screen, %d cursors hidden, %d "%s"\n' \
        "$(wc -c <"$work/pane-output")" "$(grep -oF -- "$(cat -v <<<"$enter_alternate_screen")" <<<"$output" | wc -l)" \
        "$(grep -oF -- "$(cat -v <<<"$hide_cursor")" <<<"$output" | wc -l)" "$(grep -oF -- "$wall" <<<"$output" | wc -l)" \
        "$wall"
}

# Bash tells of a job that has stopped only before its next prompt.
enter_at_shell() {  # pane
    tm send-keys -t "$1" Enter
    sleep 0.5
    show "$1" "Enter typed at the shell"
}

# Ends a game at play, in the foreground, and the case.
end_case() {  # pane
    tm send-keys -t "$1" C-c
    sleep 0.5
    stop_game
}

number=0
for game in "${games[@]}"; do
    number=$((number + 1))
    echo "== $game"

    pane="bg-$number"
    echo "- bg: during play, Ctrl-Z, bg"
    new_pane "$pane"
    start_play "$pane"
    stop_with_ctrl_z "$pane"
    record_start "$pane"
    tm send-keys -t "$pane" bg Enter
    sleep 3
    show "$pane" "3 s after bg"
    enter_at_shell "$pane"
    record_end "$pane"
    tm send-keys -t "$pane" fg Enter
    sleep 1
    show "$pane" "after fg"
    end_case "$pane"

    pane="amp-$number"
    echo "- &: the game started in the background"
    new_pane "$pane"
    record_start "$pane"
    start_menu "$pane" "&"
    sleep 3
    show "$pane" "3 s after GAME &"
    enter_at_shell "$pane"
    record_end "$pane"
    tm send-keys -t "$pane" fg Enter
    sleep 1
    show "$pane" "after fg"
    tm send-keys -t "$pane" 2 Enter
    sleep 0.5
    stop_game

    pane="menu-$number"
    echo "- menu: resized at the menu"
    new_pane "$pane"
    start_menu "$pane"
    resize "$pane" 20 5
    show "$pane" "resized to 20x5"
    resize "$pane" "$usual_columns" "$usual_rows"
    show "$pane" "resized back to 80x24"
    tm send-keys -t "$pane" 2 Enter
    sleep 0.5
    stop_game

    pane="stopped-$number"
    echo "- stopped: during play, Ctrl-Z, resized, fg"
    new_pane "$pane"
    start_play "$pane"
    stop_with_ctrl_z "$pane"
    resize "$pane" 50 30
    tm send-keys -t "$pane" fg Enter
    sleep 1
    show "$pane" "resized to 50x30 while stopped, then fg"
    resize "$pane" "$usual_columns" "$usual_rows"
    show "$pane" "resized back to 80x24"
    end_case "$pane"

    pane="menu-bg-$number"
    echo "- menu-bg: at the menu, Ctrl-Z, bg"
    new_pane "$pane"
    start_menu "$pane"
    stop_with_ctrl_z "$pane"
    record_start "$pane"
    tm send-keys -t "$pane" bg Enter
    sleep 3
    show "$pane" "3 s after bg"
    enter_at_shell "$pane"
    record_end "$pane"
    tm send-keys -t "$pane" fg Enter
    sleep 1
    show "$pane" "after fg"
    tm send-keys -t "$pane" 2 Enter
    sleep 0.5
    stop_game

    pane="over-$number"
    echo "- over: at GAME OVER, resized, then Ctrl-Z, bg"
    new_pane "$pane"
    start_play "$pane"
    for _ in $(seq 3000); do
        tm send-keys -t "$pane" s
        sleep 0.05
        tm capture-pane -p -t "$pane" | grep -qF -- "$answer_question_shown" && break
    done
    wait_for "$pane" "$answer_question_shown"
    resize "$pane" 20 5
    resize "$pane" "$usual_columns" "$usual_rows"
    show "$pane" "resized to 20x5 and back to 80x24"
    stop_with_ctrl_z "$pane"
    record_start "$pane"
    tm send-keys -t "$pane" bg Enter
    sleep 3
    show "$pane" "3 s after bg"
    enter_at_shell "$pane"
    record_end "$pane"
    tm send-keys -t "$pane" fg Enter
    sleep 1
    show "$pane" "after fg"
    tm send-keys -t "$pane" x Enter
    sleep 0.5
    stop_game
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
