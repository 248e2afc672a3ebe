#!/usr/bin/env bash
# A menu choice typed in part before the title is drawn again, in a tmux pane
# running bash: "1" typed without Enter, then the screen drawn again (or not)
# in one of the ways below, then "1" and Enter. One line a run: what the
# prompt's line showed before and after, and how the game went on (a board
# shown, or "Choose 1~2"), with its exit status as bash reports it.
#
#   bench/tmux_typed_line.sh RUNS GAME...
#
# For each GAME, a game binary, each case runs RUNS times, in a fresh 100x30
# pane of a tmux server of its own (`tmux -L` with a name of this run, no
# configuration file), running `bash --norc --noprofile -i` with the prompt
# "$ ". The game is started through `sh -c 'echo $$ > FILE; exec GAME'`, so
# that its process id is known and bash's $? is its status:
#   resize  the window resized to 90x28 (`resize-window`)
#   ctrl-z  Ctrl-Z typed, then `fg` typed at the shell
#   tstp    SIGTSTP sent by process id, as `kill -TSTP` from another pane
#           does, then `fg` typed at the shell
#   cont    SIGCONT sent by process id, as `kill -CONT` from another pane does,
#           with the game running in the foreground
# A game that shows a board is ended with SIGINT, by its process id, and one
# still running at the end of its case (left stopped) with SIGKILL; the server
# is stopped at the end, on Ctrl-C too, and the temporary folder removed. The
# pane is looked at 0.3 to 1.5 s after each step. Needs tmux and bash. A
# benchmark, not a test: nothing here runs in CI.
set -euo pipefail
# The texts of the game's screens, as the tests expect them.
source "$(dirname "$0")/../tests/support/screens/game_texts.sh"

(($# >= 2)) || { echo "usage: bench/tmux_typed_line.sh RUNS GAME..." >&2; exit 2; }
command -v tmux >/dev/null || { echo "tmux_typed_line: needs tmux" >&2; exit 1; }
runs=$1
shift
scratch=$(mktemp -d)
server="typed-line-$$"
t() { tmux -L "$server" "$@"; }
game_pid=""
finish() {
    if [[ -n "$game_pid" ]] && kill -0 "$game_pid" 2>/dev/null; then
        kill -KILL "$game_pid"
    fi
    t kill-server 2>/dev/null || true
    rm -rf "$scratch"
}
trap finish EXIT

pane() { t capture-pane -p -t typed; }
# Waits up to 5 s for `text` in the pane.
wait_for() {
    for _ in $(seq 1 100); do
        pane | grep -q -- "$1" && return 0
        sleep 0.05
    done
    return 1
}
prompt_line() { pane | grep -F -- "$menu_prompt_shown" | tail -n 1 || true; }

one_run() {
    local game=$1 case=$2
    rm -f "$scratch/pid"
    game_pid=""
    t -f /dev/null new-session -d -s typed -x 100 -y 30 "bash --norc --noprofile -i"
    t set -g status off
    sleep 0.3
    t send-keys -t typed "PS1='$ '; clear; sh -c 'echo \$\$ > $scratch/pid; exec $game'" Enter
    wait_for "$menu_prompt_shown" || { echo "$case: no title"; t kill-server; return; }
    game_pid=$(cat "$scratch/pid")
    t send-keys -t typed 1
    sleep 0.3
    local before after
    before=$(prompt_line)
    case $case in
    resize) t resize-window -t typed -x 90 -y 28 ;;
    ctrl-z) t send-keys -t typed C-z; wait_for Stopped || true; t send-keys -t typed fg Enter ;;
    tstp) kill -TSTP "$game_pid"; wait_for Stopped || true; sleep 0.3; t send-keys -t typed fg Enter ;;
    cont) kill -CONT "$game_pid" ;;
    esac
    sleep 0.5
    after=$(prompt_line)
    t send-keys -t typed 1 Enter
    sleep 1.5
    local outcome="no board"
    if pane | grep -qF -- "$help_end"; then
        outcome="board shown"
        kill -INT "$game_pid"
        sleep 0.5
    elif pane | grep -qF -- "${invalid_choice%$'\n'}"; then
        outcome=${invalid_choice%$'\n'}
    elif pane | grep -q 'command not found'; then
        outcome="$(pane | grep "command not found" | head -n 1)"
    fi
    t send-keys -t typed 'echo "status=$?"' Enter
    sleep 0.3
    local status
    status=$(pane | grep '^status=' | tail -n 1 || true)
    if kill -0 "$game_pid" 2>/dev/null; then
        status="$status, game left stopped"
        kill -KILL "$game_pid"
    fi
    printf '%-7s before [%s] after [%s] -> %s, %s\n' "$case" "$before" "$after" "$outcome" "$status"
    t kill-server
    game_pid=""
}

for game in "$@"; do
    echo "== $game"
    for case in resize ctrl-z tstp cont; do
        for _ in $(seq 1 "$runs"); do
            one_run "$game" "$case"
        done
    done
done
