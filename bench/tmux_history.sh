#!/usr/bin/env bash
# Whether a game leaves the shell's screen and scrollback as they were, in
# tmux: tmux's #{history_size} (the lines in the pane's scrollback) after
# `seq 1 300`, then after a game played to GAME OVER and answered with x and
# Enter, and, in a second pane, after a game ended by Ctrl-C during play; and
# the pane's screen each time, as `tmux capture-pane -p` shows it.
#
#   bench/tmux_history.sh GAME...
#
# Each GAME, a game binary, is played in two fresh 80x24 panes (each in a
# session of its own, kept to the end) of a tmux server of its own (`tmux -L`
# with a name of this run, no configuration file), running
# `bash --norc --noprofile -i` with the prompt "$ ". The keys are s, typed
# about 20 times a second until the banner shows. The server is ended by its
# process id at the end, on Ctrl-C too, and its socket removed. Needs tmux
# and bash. Bash itself starts a new line after a job that Ctrl-C ended.
# A benchmark, not a test: nothing here runs in CI.
set -euo pipefail
# The texts of the game's screens, as the tests expect them.
source "$(dirname "$0")/../tests/support/screens/game_texts.sh"

(($# >= 1)) || { echo "usage: bench/tmux_history.sh GAME..." >&2; exit 2; }
command -v tmux >/dev/null || { echo "tmux_history: needs tmux" >&2; exit 1; }
games=()
for game in "$@"; do
    games+=("$(realpath "$game")")
    [[ -x ${games[-1]} ]] || { echo "tmux_history: no game at $game" >&2; exit 1; }
done

socket="tmux-history-$$"
server_pid=""
socket_path=""
cleanup() {
    # Still the server, not a process that took its id since.
    if [[ -n $server_pid && $(cat "/proc/$server_pid/comm" 2>/dev/null) == tmux* ]]; then
        kill "$server_pid"
    fi
    # Killed, the server leaves its socket behind.
    [[ -z $socket_path ]] || rm -f "$socket_path"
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
    echo "tmux_history: \"$2\" never showed" >&2
    tm capture-pane -p -t "$1" >&2
    return 1
}

history_size() {  # pane
    tm display-message -p -t "$1" '#{history_size}'
}

# The screen, its trailing empty lines left out.
screen() {  # pane
    tm capture-pane -p -t "$1" | awk '{ lines[NR] = $0 } NF { last = NR }
        END { for (i = 1; i <= last; i++) print "    " lines[i] }'
}

new_pane() {  # name
    tm new-session -d -s "$1" -x "$usual_columns" -y "$usual_rows" \
        "env -i HOME=/nonexistent PATH=/usr/bin:/bin TERM=screen PS1='\$ ' bash --norc --noprofile -i"
    if [[ -z $server_pid ]]; then
        server_pid=$(tm display-message -p '#{pid}')
        socket_path=$(tm display-message -p '#{socket_path}')
    fi
    wait_for "$1" '$'
    tm send-keys -t "$1" 'seq 1 300' Enter
    wait_for "$1" '300'
    sleep 0.3
}

start_game() {  # pane, game
    tm send-keys -t "$1" "$2" Enter
    wait_for "$1" "$menu_prompt_shown"
    tm send-keys -t "$1" 1 Enter
    wait_for "$1" "$help_end"
}

number=0
for game in "${games[@]}"; do
    number=$((number + 1))
    echo "== $game"

    pane="over-$number"
    new_pane "$pane"
    echo "after seq 1 300: history_size $(history_size "$pane")"
    start_game "$pane" "$game"
    for _ in $(seq 3000); do
        tm send-keys -t "$pane" s
        sleep 0.05
        # The banner's prompt: the game waits for an answer.
        tm capture-pane -p -t "$pane" | grep -qF -- "$answer_question_shown" && break
    done
    wait_for "$pane" "$answer_question_shown"
    tm send-keys -t "$pane" x Enter
    sleep 0.5
    echo "after the game: history_size $(history_size "$pane"); the screen:"
    screen "$pane"

    pane="interrupted-$number"
    new_pane "$pane"
    echo "after seq 1 300: history_size $(history_size "$pane")"
    start_game "$pane" "$game"
    for _ in $(seq 20); do
        tm send-keys -t "$pane" s
        sleep 0.05
    done
    tm send-keys -t "$pane" C-c
    sleep 0.5
    echo "after Ctrl-C during play: history_size $(history_size "$pane"); the screen:"
    screen "$pane"
done
