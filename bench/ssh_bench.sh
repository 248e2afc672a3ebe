#!/usr/bin/env bash
# The game over a real OpenSSH connection on loopback: the TCP segments and
# bytes the server sends for each board while the player types a or d ten and
# thirty times a second, read from the server's socket counters (ss -ti:
# segs_out, bytes_sent). Every segment is a packet on the player's link.
# A board may cost the terminal up to 440 bytes; the channel's framing and
# the cipher's tag add about 36, hence the target of 480 bytes a board.
#
#   bench/ssh_bench.sh [GAME]        GAME defaults to build/giravo
#
# It starts an sshd of its own on 127.0.0.1, on a free high port, with host
# and user keys made for the run in a temporary folder, logs in as the user
# running it with `ssh -tt`, so that the game runs in a pseudo-terminal on the
# server, and stops sshd by its process id at the end. It needs the packages
# openssh-server and openssh-client, and /run/sshd, which it makes (as root).
# A benchmark, not a test: nothing here runs in CI.
set -euo pipefail
# The texts of the game's screens, as the tests expect them.
source "$(dirname "$0")/../tests/support/screens/game_texts.sh"

game=$(realpath "${1:-build/giravo}")
seconds_per_rate=10
[[ -x $game ]] || { echo "ssh_bench: no game at $game" >&2; exit 1; }
sshd=/usr/sbin/sshd
[[ -x $sshd ]] && command -v ssh >/dev/null && command -v ss >/dev/null || {
    echo "ssh_bench: needs sshd, ssh and ss (openssh-server, openssh-client, iproute2)" >&2
    exit 1
}

work=$(mktemp -d)
sshd_pid=""
client_pid=""
cleanup() {
    [[ -n $client_pid ]] && kill "$client_pid" 2>/dev/null
    [[ -n $sshd_pid ]] && kill "$sshd_pid" 2>/dev/null && wait "$sshd_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# ---- A server of our own ------------------------------------------------------------

mkdir -p /run/sshd  # where sshd's unprivileged child is shut in
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/user_key"
cp "$work/user_key.pub" "$work/authorized_keys"

port=""
for candidate in $(shuf -i 40000-59999 -n 50); do
    if [[ -z $(ss -Htln "sport = :$candidate") ]]; then
        port=$candidate
        break
    fi
done
[[ -n $port ]] || { echo "ssh_bench: no free port" >&2; exit 1; }

cat >"$work/sshd_config" <<CONFIG
ListenAddress 127.0.0.1
Port $port
HostKey $work/host_key
PidFile none
AuthorizedKeysFile $work/authorized_keys
UsePAM no
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
PrintMotd no
PrintLastLog no
CONFIG
# -D: it stays this shell's child, so $! is the process to stop.
"$sshd" -D -f "$work/sshd_config" -E "$work/sshd.log" &
sshd_pid=$!
for _ in $(seq 100); do
    [[ -n $(ss -Htln "sport = :$port") ]] && break
    sleep 0.05
done
[[ -n $(ss -Htln "sport = :$port") ]] || { cat "$work/sshd.log" >&2; exit 1; }

# ---- Counting --------------------------------------------------------------------------

now_us() {
    echo "${EPOCHREALTIME/./}"
}

# Sleeps until the given time, in microseconds of the epoch.
sleep_until() {
    local left=$(($1 - $(now_us)))
    ((left > 0)) && sleep "$(printf '%d.%06d' $((left / 1000000)) $((left % 1000000)))"
    return 0
}

boards_in() {
    grep -oF -- "$help_end" "$1" | wc -l
}

# segs_out and bytes_sent of the server's end of the one connection.
server_counters() {
    local info
    info=$(ss -Htin state established "( sport = :$port )")
    echo "$(grep -ow 'segs_out:[0-9]*' <<<"$info" | cut -d: -f2) \
$(grep -ow 'bytes_sent:[0-9]*' <<<"$info" | cut -d: -f2)"
}

# Plays one game, typing a and d in turn `rate` times a second, and prints
# the segments and bytes per board.
measure() {
    local rate=$1
    local keys=$((rate * seconds_per_rate)) output="$work/screen-$rate"
    mkfifo "$work/keys-$rate"
    ssh -tt -p "$port" -i "$work/user_key" -o BatchMode=yes -o LogLevel=ERROR \
        -o StrictHostKeyChecking=no -o UserKnownHostsFile="$work/known_hosts" \
        "$(id -un)@127.0.0.1" "$game" <"$work/keys-$rate" >"$output" 2>"$work/ssh.log" &
    client_pid=$!
    exec 3>"$work/keys-$rate"
    for _ in $(seq 200); do
        grep -qF -- "$menu_prompt" "$output" 2>/dev/null && break
        sleep 0.05
    done
    printf '1\n' >&3
    for _ in $(seq 200); do
        (($(boards_in "$output") > 0)) && break
        sleep 0.05
    done
    sleep 0.5  # the first board read and acknowledged

    local before boards_before
    before=$(server_counters)
    boards_before=$(boards_in "$output")
    local start interval=$((1000000 / rate)) i key=a
    start=$(now_us)
    for ((i = 0; i < keys; i++)); do
        sleep_until $((start + i * interval))
        printf '%s' "$key" >&3
        [[ $key == a ]] && key=d || key=a
    done
    sleep 0.3  # the last board out and acknowledged
    local after boards
    after=$(server_counters)
    boards=$(($(boards_in "$output") - boards_before))

    printf '\003' >&3  # Ctrl-C ends the game, and with it the session
    exec 3>&-
    wait "$client_pid" 2>/dev/null || true
    client_pid=""

    read -r segs0 bytes0 <<<"$before"
    read -r segs1 bytes1 <<<"$after"
    awk -v rate="$rate" -v keys="$keys" -v boards="$boards" -v segs=$((segs1 - segs0)) \
        -v bytes=$((bytes1 - bytes0)) 'BEGIN {
        s = segs / boards; b = bytes / boards
        printf "| Over OpenSSH, %d keys a second | %.3f segments and %.0f bytes per board (%d keys, %d boards) | at most 1.02 segments and 480 bytes per board | %s |\n",
            rate, s, b, keys, boards, (s <= 1.02 && b <= 480) ? "met" : "MISSED"
    }'
}

echo "Server: $("$sshd" -V 2>&1 | head -1), on 127.0.0.1:$port; game: $game"
echo
echo "| Measure | Result | Target | Verdict |"
echo "|---|---|---|---|"
measure 10
measure 30
