#!/usr/bin/python3
# How long the player waits for the board after a resize and after `fg`: the
# time from the event to the last byte of the next whole board (the end of its
# help line), as the terminal's side of a pseudo-terminal reads it.
#
#   /usr/bin/python3 bench/redraw_timing.py GAME [TIMES]
#
# GAME is a game binary; TIMES (default 20) how often each event is timed.
# Three events, each timed in a fresh game:
#   resize  the size set on the pty (TIOCSWINSZ on its master side, which
#           sends SIGWINCH to the game), between 80x24 and 100x30 in turn;
#   small   from 60x20, a size too small for the board, back to 80x24;
#   fg      in `bash -i` on the pty, the game stopped with Ctrl-Z, then "fg"
#           and Enter typed, which the shell has to read before it continues
#           the game.
# No key reaches the game during play, so a board comes only from the event or
# from a gravity step (one a second): each event is sent at a random moment,
# 0.1 to 1.1 s after the last board, so that it meets gravity at any phase;
# the game is stopped for 0.3 to 1.3 s before `fg`. Prints the median and the
# largest delay of each event, in milliseconds, and the load average.
#
# Needs only Python 3's standard library, bash and a C++ compiler for the
# texts of the game's screens, which it takes from the tests' one home for
# them (tests/support/screens/game_texts.sh); runs the game with
# TERM=xterm. Every process it starts (the games, the shell) is ended by its
# process id. A benchmark, not a test: nothing here runs in CI.
import fcntl
import json
import os
import pty
import random
import select
import signal
import statistics
import struct
import subprocess
import sys
import termios
import time

TEXTS = json.loads(subprocess.run(
    ["bash", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support",
                          "screens", "game_texts.sh"), "json"],
    check=True, stdout=subprocess.PIPE).stdout)
HELP_END = TEXTS["help_end"].encode()
MENU_PROMPT = TEXTS["menu_prompt"].encode()
PROMPT = b"redraw-timing$ "


class Pty:
    """A child on a pseudo-terminal, and what it writes, as it arrives."""

    def __init__(self, argv, env, rows=int(TEXTS["usual_rows"]), columns=int(TEXTS["usual_columns"])):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        self.resize(rows, columns)
        self.pending = b""

    def resize(self, rows, columns):
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))

    def send(self, data):
        os.write(self.fd, data)

    def wait_for(self, text, timeout):
        """The time the chunk that completes `text` arrived, or None. Bytes
        before the end of `text` are used up; those after it are kept."""
        end = time.monotonic() + timeout
        while True:
            at = self.pending.find(text)
            if at >= 0:
                self.pending = self.pending[at + len(text):]
                return self.arrived
            left = end - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                return None
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:  # the child has ended and the pty is closed
                return None
            if not chunk:
                return None
            self.arrived = time.monotonic()
            self.pending += chunk

    def drain(self, quiet=0.05):
        """Drops what is written until nothing comes for `quiet` seconds."""
        while select.select([self.fd], [], [], quiet)[0]:
            try:
                if not os.read(self.fd, 65536):
                    break
            except OSError:
                break
        self.pending = b""

    def end(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def environment():
    env = {key: value for key, value in os.environ.items() if key not in ("PROMPT_COMMAND",)}
    env["TERM"] = "xterm"
    env["PS1"] = PROMPT.decode()
    return env


def child_of(pid):
    """The process id of the one child of `pid` (the shell's job)."""
    with open("/proc/%d/task/%d/children" % (pid, pid)) as children:
        found = children.read().split()
    if len(found) != 1:
        raise RuntimeError("the shell has %d children, not 1" % len(found))
    return int(found[0])


def start_play(terminal):
    """Chooses 1 at the menu; True once the first board is in."""
    if terminal.wait_for(MENU_PROMPT, 5) is None:
        return False
    terminal.send(b"1\n")
    return terminal.wait_for(HELP_END, 5) is not None


def time_resizes(game, times, small):
    delays = []
    terminal = Pty([game], environment())
    try:
        if not start_play(terminal):
            raise RuntimeError("no board from " + game)
        sizes = [(24, 80), (30, 100)]
        for i in range(times):
            # Wait for a board, so that each event starts at a known phase.
            if terminal.wait_for(HELP_END, 2) is None:
                raise RuntimeError("no board for 2 s: has the game ended?")
            if small:
                terminal.resize(20, 60)
                time.sleep(random.uniform(0.3, 1.0))
                terminal.drain()
                rows, columns = int(TEXTS["usual_rows"]), int(TEXTS["usual_columns"])
            else:
                time.sleep(random.uniform(0.1, 1.1))
                terminal.drain(0)
                rows, columns = sizes[(i + 1) % 2]
            sent = time.monotonic()
            terminal.resize(rows, columns)
            arrived = terminal.wait_for(HELP_END, 3)
            if arrived is None:
                raise RuntimeError("no board within 3 s of a resize")
            delays.append(arrived - sent)
    finally:
        terminal.end()
    return delays


def time_fg(game, times):
    delays = []
    game_pid = None
    shell = Pty(["/bin/bash", "--norc", "--noprofile", "-i"], environment())
    try:
        if shell.wait_for(PROMPT, 5) is None:
            raise RuntimeError("no prompt from bash")
        shell.send(game.encode() + b"\n")
        if not start_play(shell):
            raise RuntimeError("no board from " + game)
        game_pid = child_of(shell.pid)
        for _ in range(times):
            if shell.wait_for(HELP_END, 2) is None:
                raise RuntimeError("no board for 2 s: has the game ended?")
            time.sleep(random.uniform(0.1, 1.1))
            shell.send(b"\x1a")  # Ctrl-Z
            if shell.wait_for(PROMPT, 3) is None:
                raise RuntimeError("no prompt after Ctrl-Z")
            time.sleep(random.uniform(0.3, 1.3))
            shell.drain(0)
            sent = time.monotonic()
            shell.send(b"fg\n")
            arrived = shell.wait_for(HELP_END, 3)
            if arrived is None:
                raise RuntimeError("no board within 3 s of fg")
            delays.append(arrived - sent)
    finally:
        if game_pid:
            os.kill(game_pid, signal.SIGKILL)  # stopped or not
        shell.end()
    return delays


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: bench/redraw_timing.py GAME [TIMES]")
    game = os.path.realpath(sys.argv[1])
    times = int(sys.argv[2]) if len(sys.argv) == 3 else 20
    if not os.access(game, os.X_OK):
        sys.exit("redraw_timing: no game at " + game)
    print("| Event | Build | Times | Median (ms) | Max (ms) | Load before | Load after |")
    print("|---|---|---|---|---|---|---|")
    for event in ("resize", "small", "fg"):
        load = os.getloadavg()[0]
        if event == "fg":
            delays = time_fg(game, times)
        else:
            delays = time_resizes(game, times, event == "small")
        print("| %s | %s | %d | %.1f | %.1f | %.2f | %.2f |" % (
            event, game, len(delays), 1000 * statistics.median(delays),
            1000 * max(delays), load, os.getloadavg()[0]), flush=True)


if __name__ == "__main__":
    main()
