#!/usr/bin/env bash
# Cross-compiles the Windows program with mingw-w64 as the README does and
# checks it as built: stripped, importing from Windows' own DLLs only, with
# its version resource and manifest, and the same byte for byte when built
# again in another folder. Then it runs it under wine the way a script would:
# standard input and output are pipes and there is no console, so its
# keyboard (CONIN$) cannot be opened. Every case compares the exact output,
# error output and exit status; carriage returns are removed first, since the
# Windows C runtime ends each line with one.
#
# A console that takes control sequences is not to be had under wine, whose
# console prints them as text: the game is played against a stand-in for one
# (tests/windows/fake_console.cpp), and the bytes it is sent are checked: the
# alternate screen taken and given back on every way out, Ctrl-C included,
# each board drawn in place, the message while the window is too small, and
# after a hold shorter than a gravity period, the next step a whole period
# after the board is back.
#
# Then it plays games in terminals that tmux emulates, where wine gives the
# program a console of the older kind: the title on a cleared screen, keys
# from the console keyboard, the banner, the answer, and the exit status; and
# a game in a window too small for the board, played to its end as before.
#
# The texts, sequences and sizes it expects are the tests' own, from
# tests/support/screens/game_texts.sh.
#
# Needs the Debian packages g++-mingw-w64-x86-64-posix, wine, wine64 and tmux,
# and a C++ compiler for the host.
# Usage: tests/windows/check.sh [build directory, default build-windows]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-windows}

# The README's commands, with the time stamps of the last commit, as for a
# reproducible build.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH
source tests/support/screens/game_texts.sh
cross_build() {  # source folder, build folder
    cmake --toolchain cmake/mingw-w64-x86_64.cmake --no-warn-unused-cli -S "$1" -B "$2" >/dev/null
    cmake --build "$2" -j2 --target giravo >/dev/null
}
cross_build . "$build"
program=$(realpath "$build/giravo.exe")

# A wine prefix of our own, made before the first case: making one is slow
# and talks on standard error.
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
finish() {
    tmux -S "$work/tmux" kill-server >/dev/null 2>&1 || true
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap finish EXIT
wineboot --init >/dev/null 2>&1 || true
wineserver -w

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# ---- The program as built ----------------------------------------------------------------
#
# A release, stripped: no symbol table and no debugging sections.
headers=$(x86_64-w64-mingw32-objdump -p -h "$program")
if grep -q '[[:space:]]\.debug' <<<"$headers"; then
    fail "giravo.exe: has debugging sections"
fi
grep -qx $'\tsymbols stripped' <<<"$headers" || fail "giravo.exe: has a symbol table"
# It runs on its own: it imports from Windows' own DLLs only, none of the
# compiler's.
dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | sort -f | tr '\n' ' ')
[[ $dlls == "ADVAPI32.dll KERNEL32.dll msvcrt.dll " ]] || fail "giravo.exe: imports from $dlls"
# Its header names the oldest Windows it runs on, as the operating system and
# the console subsystem it needs: Vista, 6.0, whose GetTickCount64 it imports.
# An older Windows then refuses it plainly instead of failing at start-up.
for part in OSystem Subsystem; do
    needs=$(sed -n "s/^Major${part}Version[[:space:]]*//p; s/^Minor${part}Version[[:space:]]*/./p" \
            <<<"$headers" | tr -d '\n')
    [[ $needs == 6.0 ]] || fail "giravo.exe: header's ${part}Version is $needs, expected 6.0"
done
# Its version resource (type 16) and manifest (type 24), one of each, with the
# product name, the project's version and the licence, and the versions of
# Windows it was made for, Vista to 11.
for type in 10 18; do
    grep -q "Entry: ID: 0x0000$type," <<<"$headers" || fail "giravo.exe: no resource of type 0x$type"
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
texts=$(strings -e l "$program")
for value in ProductName GIRAVO FileVersion ProductVersion "$version" \
             "Copyright (c) 2026 The GIRAVO developers. MIT licence." OriginalFilename giravo.exe; do
    grep -qxF "$value" <<<"$texts" || fail "giravo.exe: version resource has no \"$value\""
done
supported=$(strings "$program" | grep -c '<supportedOS Id=') || true
[[ $supported == 5 ]] || fail "giravo.exe: manifest names $supported versions of Windows, expected 5"
echo "giravo.exe: $(stat -c %s "$program") bytes, imports from $dlls, version $version, for Windows $needs"

# The same sources copied to another folder and built there give the same
# program, byte for byte.
mkdir -p "$work/elsewhere/giravo"
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work/elsewhere/giravo"
cross_build "$work/elsewhere/giravo" "$work/elsewhere/build"
if cmp "$program" "$work/elsewhere/build/giravo.exe"; then
    echo "giravo.exe: built again in another folder, byte for byte the same ($(sha256sum <"$program" | cut -c1-16))"
else
    fail "giravo.exe: built in another folder, it is not the same"
fi

# A text as a basic regular expression that matches it alone, and one line
# of the screen that is the text, its trailing blanks cut as the screen's are.
as_pattern() {  # text
    printf '%s' "$1" | sed 's/[].[*^$\/]/\\&/g'
}
line_of() {  # text
    printf '^%s$' "$(as_pattern "$(printf '%s' "$1" | sed 's/ *$//')")"
}
# Writes `input`, with \n-style escapes, for a program on the other side of a
# pipe. The writer is a process of its own, and on a busy machine it may come
# to write only after a program that never reads (--version, say) has ended
# and its pipe is closed: SIGPIPE then, or EPIPE where SIGPIPE is ignored,
# which made the pipeline's status 141 or 1 with the program's output as it
# should be. That is no failure of the program's, whose status alone counts.
feed() {  # input
    trap '' PIPE
    printf '%b' "$1" 2>/dev/null || true
}

# Runs the program with `input` on standard input and the arguments after it
# on its command line, in a session of its own with no terminal anywhere, and
# leaves out.txt, err.txt and $status.
run() {
    local input=$1
    status=0
    feed "$input" |
        timeout 120 setsid -w wine "$program" "${@:2}" >"$work/out.raw" 2>"$work/err.raw" ||
        status=$?
    tr -d '\r' <"$work/out.raw" >"$work/out.txt"
    tr -d '\r' <"$work/err.raw" >"$work/err.txt"
}

# Whether a file holds text as the C runtime writes it, and nothing else: each
# line ended with CR LF, no other CR, and not one control sequence.
plain_text() {  # file
    [[ $(LC_ALL=C grep -c $'\e' "$1") == 0 ]] &&
        cmp -s <(LC_ALL=C sed 's/\r$//' "$1") <(tr -d '\r' <"$1") &&
        [[ $(LC_ALL=C grep -c $'\r$' "$1") == $(wc -l <"$1") ]]
}

expect_file() {  # case name, file, expected contents (with \n and \t as escapes)
    if ! cmp -s "$2" <(printf '%b' "$3"); then
        fail "$1: $(basename "$2") differs"
        diff <(printf '%b' "$3") "$2" | head -20 >&2 || true
    fi
}

# The title screen as standard output gets it, exact to the last blank, the
# banner and the help line are $title, $banner and $help, from game_texts.sh.
# Expected error output in the tables below names the line of a choice that
# is none as INVALID.

# ---- The menu: leave, or a choice that is not one -------------------------------------

while IFS='|' read -r name input want_status want_err; do
    run "$input"
    [[ $status == "$want_status" ]] || fail "$name: exit status $status, expected $want_status"
    expect_file "$name" "$work/out.txt" "$title"
    [[ $want_err == INVALID ]] && want_err=$invalid_choice
    expect_file "$name" "$work/err.txt" "$want_err"
    plain_text "$work/out.raw" || fail "$name: the output is not plain text with CR LF line ends"
    echo "menu $name: status $status"
done <<'CASES'
choice 2|2\n|0|
choice 3|3\n|0|
choice 0|0\n|255|INVALID
choice 4|4\n|255|INVALID
empty input||255|INVALID
CASES

# ---- The command line ------------------------------------------------------------------
#
# --help and --version answer on standard output, anything else is refused on
# standard error with status 2; the menu choice waiting on standard input is
# never taken. Arguments are words split at blanks, each with \e-style escapes,
# '' for an empty one; USAGE and VERSION stand for those answers, and
# UNKNOWN:word and UNEXPECTED:word for the line that refuses an unknown
# option or an unexpected argument, naming it as the word shows it.


while IFS='|' read -r name arguments want_status want_out want_err; do
    read -r -a listed <<<"$arguments"  # split, but never expanded as a pattern
    words=()
    for word in "${listed[@]}"; do
        [[ $word == "''" ]] && word=
        words+=("$(printf '%b' "$word")")
    done
    case $want_out in
    USAGE) want_out=$usage ;;
    VERSION) want_out="giravo $version\n" ;;
    esac
    case $want_err in
    UNKNOWN:*) want_err=$unknown_option_start${want_err#UNKNOWN:}$refusal_end ;;
    UNEXPECTED:*) want_err=$unexpected_argument_start${want_err#UNEXPECTED:}$refusal_end ;;
    esac
    run '1\n' "${words[@]}"
    [[ $status == "$want_status" ]] || fail "$name: exit status $status, expected $want_status"
    expect_file "$name" "$work/out.txt" "$want_out"
    expect_file "$name" "$work/err.txt" "$want_err"
    echo "command line $name: status $status"
done <<'CASES'
--help|--help|0|USAGE|
--version|--version|0|VERSION|
-h|-h|2||UNKNOWN:-h
-V|-V|2||UNKNOWN:-V
--|--|2||UNKNOWN:--
lone dash|-|2||UNEXPECTED:-
menu choice|1|2||UNEXPECTED:1
wildcard, not expanded|*|2||UNEXPECTED:*
empty argument|''|2||UNEXPECTED:
--help then a word|--help x|2||UNEXPECTED:x
--version then --help|--version --help|2||UNEXPECTED:--help
control sequence|\e[2J|2||UNEXPECTED:\\x1b[2J
CASES

# ---- A whole game with no keyboard --------------------------------------------------------
#
# With no console there is nothing to clear: the title, then every board with
# its help line, then the banner, as plain text. Every board is the walled
# well, 20 rows and the floor, each row drawn whole.

started=$(date +%s%N)
run '1\n'
milliseconds=$((($(date +%s%N) - started) / 1000000))
[[ $status == 0 ]] || fail "game: exit status $status, expected 0"
expect_file "game" "$work/err.txt" ""
plain_text "$work/out.raw" || fail "game: the output is not plain text with CR LF line ends"
out=$(cat "$work/out.txt"; echo .)
out=${out%.}
if [[ ${out:0:${#title}} != "$title" ]]; then
    fail "game: the output does not start with the title"
fi
body=${out:${#title}}
if [[ ${body: -${#banner}} != "$banner" ]]; then
    fail "game: the output does not end with the game-over banner"
fi
body=${body:0:$((${#body} - ${#banner}))}
# The help line has no line break of its own: the next board starts right after it.
# Each board is its well's rows, the floor, the empty row and the help line.
boards=$(printf '%s\n' "${body//"$help"/"$help"$'\n'}" | sed '$d' |
    awk -v help="$help" -v lines="$rows_needed" -v well="$well_rows" -v columns="$board_columns" \
        -v pattern="$well_row_pattern" -v floor="$floor" '
    {
        row = (NR - 1) % lines
        if (row < well) ok = length($0) == columns && $0 ~ pattern
        else if (row == well) ok = $0 == floor
        else if (row == well + 1) ok = $0 == ""
        else ok = $0 == help
        if (!ok && !bad) { print "line " NR " of the boards: " $0 > "/dev/stderr"; bad = 1 }
    }
    END { if (bad || NR % lines != 0 || NR == 0) print "bad"; else print NR / lines }')
if [[ $boards == bad ]]; then
    fail "game: the boards between the title and the banner are not whole boards"
elif ((boards < 20)); then
    fail "game: only $boards boards drawn, too few for a whole game"
fi
echo "game with no keyboard: status $status, $boards boards, $milliseconds ms"

# The dealer is seeded from the system's random source, so two games are
# dealt differently: the same deal twice means a fixed seed (by chance, with
# five pieces or more to a game, less than once in ten thousand runs).
cp "$work/out.txt" "$work/first-game.txt"
run '1\n'
if cmp -s "$work/out.txt" "$work/first-game.txt"; then
    fail "game: two games were dealt the same pieces"
fi

# ---- A write that fails ---------------------------------------------------------------
#
# Standard output on /dev/full, where every write fails as on a full disk: the
# program ends at once, with the reason on standard error and status 1, where
# the C runtime's stream alone would end with status 0.

while IFS='|' read -r name input arguments; do
    status=0
    feed "$input" |
        timeout 120 setsid -w wine "$program" $arguments >/dev/full 2>"$work/err.raw" || status=$?
    tr -d '\r' <"$work/err.raw" >"$work/err.txt"
    [[ $status == 1 ]] || fail "write error, $name: exit status $status, expected 1"
    expect_file "write error, $name" "$work/err.txt" "${write_error_start}No space left on device\n"
    echo "write error, $name: status $status"
done <<'CASES'
at the title|1\n|
--version|1\n|--version
CASES

# ---- A console that takes control sequences -------------------------------------------
#
# Wine's console prints control sequences as text, so under wine the program
# takes the older consoles' way (played in tmux below). The way of a console
# that takes them is played against a stand-in for one,
# tests/windows/fake_console.cpp: the game built with the console calls of
# its Windows layer swapped for the stand-in's, run with no console of wine's.
# Its standard output gets the bytes such a console is sent, and, in braces,
# the changes the layer makes through calls. Built with a scripted player in
# windows of three sizes: 80 x 25, and the smallest the board takes, 63 x 23,
# and 63 x 24, where the help line ends in the window's last column; then
# with Ctrl-C typed while the second board is being written, and with a write
# that fails.

fake=(x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -Wall -Wextra -Wpedantic -Isrc -Itests)
mkdir "$work/fake"
objects=()
for source in src/main/main.cpp src/main/game.cpp src/console/screens.cpp src/console/screen_core.cpp \
              src/console/output_buffer.cpp src/console/pacing.cpp src/playfield/*.cpp src/randomiser/*.cpp; do
    objects+=("$work/fake/$(basename "$source" .cpp).o")
    "${fake[@]}" "-DGIRAVO_VERSION=\"$version\"" -c "$source" -o "${objects[-1]}"
done
while read -r exe defines; do
    read -r -a defines <<<"$defines"
    "${fake[@]}" -static "${defines[@]}" tests/windows/fake_console.cpp "${objects[@]}" -o "$work/fake/$exe"
done <<BUILDS
played.exe
played-${columns_needed}x${rows_needed}.exe -DWINDOW_COLUMNS=$columns_needed -DWINDOW_ROWS=$rows_needed
played-${columns_needed}x$((rows_needed + 1)).exe -DWINDOW_COLUMNS=$columns_needed -DWINDOW_ROWS=$((rows_needed + 1))
ctrl-c.exe -DCTRL_C
write-fails.exe -DWRITE_FAILS
held-briefly.exe -DBRIEF_HOLD
BUILDS

# Names each redraw of `text`, which holds redraws and nothing else, on a line
# of its own: "board" and the 20 rows of its well joined by "|", "message"
# and the size it names, or "bad" and the redraw as it is. A board is drawn
# over the last one, from the top-left corner with the cursor hidden, each row
# erasing the rest of its line, and the help line what lies below it, in at
# most 440 bytes as the console gets them, CRs included. The empty line under
# the well erases itself; where the screen before was not a board (the title,
# the message), everything below it, which the help line's tabs skip. After
# the help line, the second argument erases what lies below it, and never its
# last character, which is in the window's last column at 63 columns.
redraws() {  # text, what follows the help line
    # Each start mark made a byte that no screen holds, the record separator.
    local text=${1#"$redraw_starts"}
    printf '%s' "${text//"$redraw_starts"/$'\036'}" |
        awk -v RS='\036' -v help="$help" -v after="$2" -v starts="$redraw_starts" -v ends="$redraw_ends" \
            -v message_clear="$hidden_cursor_clear" -v first_words="$too_small_first_words" \
            -v needs="$too_small_second_words$size_needed" -v board_start="$board_start" \
            -v to_line_end="$erase_to_line_end" -v below="$erase_below" -v floor="$floor" \
            -v lines="$rows_needed" -v well_rows="$well_rows" -v columns="$board_columns" \
            -v pattern="$well_row_pattern" -v at_most="$board_bytes_at_most" '
        function starts_with(text, start) { return substr(text, 1, length(start)) == start }
        function ends_with(text, end) { return length(text) >= length(end) && substr(text, length(text) - length(end) + 1) == end }
        {
            told = message_clear first_words
            if (starts_with($0, told) && ends_with($0, "\n" needs ends) &&
                substr($0, length(told) + 1, length($0) - length(told) - length(needs ends) - 1) ~ /^[0-9]+x[0-9]+$/) {
                match($0, /[0-9]+x[0-9]+/)
                print "message " substr($0, RSTART, RLENGTH)
                previous = "message"
                next
            }
            n = split($0, line, "\n")
            under = NR == 1 || previous == "message" ? below : to_line_end
            ok = n == lines && length($0) + length(starts) + n - 1 <= at_most
            ok = ok && starts_with(line[1], board_start) && line[n - 1] == under
            line[1] = substr(line[1], length(board_start) + 1)
            ok = ok && line[n] == help after ends && line[n - 2] == floor to_line_end
            well = ""
            for (row = 1; ok && row <= well_rows; row++) {
                ok = ends_with(line[row], to_line_end)
                line[row] = substr(line[row], 1, length(line[row]) - length(to_line_end))
                ok = ok && length(line[row]) == columns && line[row] ~ pattern
                well = well (row > 1 ? "|" : "") line[row]
            }
            print ok ? "board " well : "bad " $0
            previous = "board"
        }'
}
# The same well a row lower, as the first gravity steps of a game leave it.
lower() {  # well
    printf '%s' "$empty_well_row|${1%|*}"
}

start="{mode 7}{cursor 0,10}$console_probe{cursor 4,17}$enter_alternate_screen$terminal_clear$title"
leave="$leave_alternate_screen{mode 3}"
played_vt() {  # stand-in, input; leaves $status, $out and err.txt
    program=$work/fake/$1 run "$2"
    out=$(cat "$work/out.txt"; echo .)
    out=${out%.}
}

# Asked for the mode, the console is probed with a cursor move from the
# window's top-left corner; the cursor goes back where the shell left it for
# the alternate screen to keep, and the title is drawn there, with the cursor
# shown. Every way out shows the cursor and leaves the alternate screen, then
# gives the mode back.
while IFS='|' read -r name input want_status want_err; do
    played_vt played.exe "$input"
    [[ $status == "$want_status" ]] || fail "sequences, $name: exit status $status, expected $want_status"
    [[ $out == "$start$leave" ]] || fail "sequences, $name: $(printf %q "$out")"
    [[ $want_err == INVALID ]] && want_err=$invalid_choice
    expect_file "sequences, $name" "$work/err.txt" "$want_err"
    echo "sequences, menu $name: status $status"
done <<'CASES'
choice 2|2\n|0|
choice 0|0\n|255|INVALID
empty input||255|INVALID
CASES

# A whole game: every board drawn in place; the window made too small for the
# board, then still too small at another size, then big enough again; the
# banner on a cleared screen with the cursor shown. No scrollback erase
# anywhere: the alternate screen has none. Played in a window of 80 x 25,
# where the help line is followed by an erase from the cursor; in one of
# exactly 63 x 23, where it ends in the window's last column and nothing
# lies below it; and in one of 63 x 24, where what lies below it is erased
# from the start of the row below.
while IFS='|' read -r exe size after; do
    name="sequences, game at $size"
    case $after in
    below) after=$erase_below ;;
    "from the row below") after=$to_the_row_below_the_help_line$erase_below ;;
    nothing) after= ;;
    esac
    played_vt "$exe" '1\nx\n'
    [[ $status == 0 ]] || fail "$name: exit status $status, expected 0"
    expect_file "$name" "$work/err.txt" ""
    end=$terminal_clear$banner$redraw_ends$leave
    if [[ $out != "$start"* || $out != *"$end" ]]; then
        fail "$name: does not start with the title or end with the banner and the way out"
        printf '%q\n' "${out:0:300}" "${out: -300}" >&2
        continue
    elif [[ $out == *"$redraw_ends$redraw_ends"* ]]; then
        fail "$name: an end mark with no redraw open"
        continue
    elif [[ $out == *"$erase_scrollback"* ]]; then
        fail "$name: the scrollback is erased"
        continue
    fi
    body=${out:${#start}}
    body=${body:0:$((${#body} - ${#end}))}$redraw_ends
    mapfile -t drawn < <(redraws "$body" "$after")
    if printf '%s\n' "${drawn[@]}" | grep '^bad' >&2; then
        fail "$name: a redraw is neither a whole board nor the message"
    fi
    # Held while the window is too small, with the message naming each size
    # it has; when the board comes back, the piece is where it was left, one
    # gravity step below the first board, for the keys typed meanwhile were
    # dropped, the last of them as the window was measured big enough again,
    # and the game goes on from there.
    messages=$(printf '%s\n' "${drawn[@]}" | grep -c '^message') || true
    if [[ ${drawn[0]} != board* ]]; then
        fail "$name: the first board is not drawn: ${drawn[0]}"
    elif [[ ${drawn[1]} != "message 40x15" || ${drawn[2]} != "message 50x20" || $messages != 2 ]]; then
        fail "$name: the window's sizes are not told once each, in order"
        printf '%s\n' "${drawn[@]:0:4}" >&2
    elif [[ ${drawn[3]} != "board $(lower "${drawn[0]#board }")" ||
            ${drawn[4]} != "board $(lower "${drawn[3]#board }")" ]]; then
        fail "$name: the board that came back is not the one held, or a key typed meanwhile was acted on"
        printf '%s\n' "${drawn[@]:0:5}" | tr '|' '\n' >&2
    fi
    echo "$name: status $status, ${#drawn[@]} redraws, $messages of them the message"
done <<CASES
played.exe|80x25|below
played-${columns_needed}x${rows_needed}.exe|${columns_needed}x${rows_needed}|nothing
played-${columns_needed}x$((rows_needed + 1)).exe|${columns_needed}x$((rows_needed + 1))|from the row below
CASES

# Ctrl-C while a board is being written: the handler waits for the write,
# which ends the redraw itself, then leaves, with no end mark of its own, and
# the game draws nothing more.
played_vt ctrl-c.exe '1\n'
[[ $status == 58 ]] || fail "sequences, Ctrl-C: exit status $status, expected 58 (STATUS_CONTROL_C_EXIT)"
expect_file "sequences, Ctrl-C" "$work/err.txt" ""
tail=$redraw_ends$leave
if [[ $out != "$start"* || $out != *"$tail" ]]; then
    fail "sequences, Ctrl-C: does not start with the title or end with the way out"
    printf '%q\n' "${out: -300}" >&2
elif [[ $out == *"$redraw_ends$redraw_ends"* ]]; then
    fail "sequences, Ctrl-C: an end mark with no redraw open"
else
    body=${out:${#start}}
    drawn=$(redraws "${body:0:$((${#body} - ${#tail}))}$redraw_ends" "$erase_below" | cut -d' ' -f1 | tr '\n' ' ')
    [[ $drawn == "board board " ]] || fail "sequences, Ctrl-C: drawn before the way out: $drawn"
fi
echo "sequences, Ctrl-C: status $status"

# A hold shorter than the gravity period: the window too small for a moment
# after the first board, then big enough again. The board comes back as it
# was held, and the next gravity step comes a whole period after it, not at
# the time it was due before the hold: the passes missed while held are not
# rushed through. Each redraw is stamped with the time it went out, on the
# clock the game paces itself by, and Ctrl-C, typed as that step is drawn,
# ends the game.
#
# The board back is stamped before the schedule starts again, and the game
# never wakes early by its own clock: by that clock the step comes at least
# a period, less one pass of the 20001 a step (50 us), after the board is
# back. 10 ms below a period is allowed for that, for the rounding of the
# stamps and for nothing else: a schedule started again even 100 ms too early
# is caught. After a period and a half the step is late beyond what a busy
# machine explains. A hold that took a whole period would start the schedule
# again as a stall does, and so tell nothing: that is a failure of the check's
# own.
played_vt held-briefly.exe '1\n'
name="sequences, brief hold"
[[ $status == 58 ]] || fail "$name: exit status $status, expected 58 (STATUS_CONTROL_C_EXIT)"
expect_file "$name" "$work/err.txt" ""
tail=$redraw_ends$leave
if [[ $out != "$start"* || $out != *"$tail" ]]; then
    fail "$name: does not start with the title or end with the way out"
    printf '%q\n' "${out: -300}" >&2
else
    body=${out:${#start}}
    body=${body:0:$((${#body} - ${#tail}))}$redraw_ends
    mapfile -t stamps < <(grep -o "{at [0-9]*}$(as_pattern "$redraw_starts")" <<<"$body" |
        sed 's/^{at \([0-9]*\)}.*/\1/')
    mapfile -t drawn < <(redraws "$(sed 's/{at [0-9]*}//g' <<<"$body")" "$erase_below")
    first=${drawn[0]#board }
    if [[ ${#drawn[@]} != 4 || ${drawn[0]} != board* || ${drawn[1]} != "message 40x15" ||
          ${drawn[2]} != "board $(lower "$first")" || ${drawn[3]} != "board $(lower "$(lower "$first")")" ]]; then
        fail "$name: drawn are not the board, the message, the board held and one gravity step"
        printf '%s\n' "${drawn[@]}" | tr '|' '\n' >&2
    elif [[ ${#stamps[@]} != 4 ]]; then
        fail "$name: ${#stamps[@]} redraws stamped of 4"
    else
        held=$((stamps[2] - stamps[1]))
        after=$((stamps[3] - stamps[2]))
        if ((held >= 1000000)); then
            fail "$name: held for $((held / 1000)) ms, not less than a gravity period"
        elif ((after < 990000)); then
            fail "$name: the next gravity step came $((after / 1000)) ms after the board was back, before a period"
        elif ((after >= 1500000)); then
            fail "$name: the next gravity step came $((after / 1000)) ms after the board was back, half a period late"
        fi
        echo "$name: status $status, held $((held / 1000)) ms, the next gravity step $((after / 1000)) ms after the board was back"
    fi
fi

# A write that fails, the second board's, as on a full disk: the game ends
# at once, with the cursor shown, the alternate screen left and the output
# mode given back, the reason on standard error, and status 1. Nothing of the
# second board went out, so there is no redraw of it to end.
played_vt write-fails.exe '1\n'
[[ $status == 1 ]] || fail "sequences, write error: exit status $status, expected 1"
expect_file "sequences, write error" "$work/err.txt" "${write_error_start}No space left on device\n"
tail=$leave
if [[ $out != "$start"* || $out != *"$tail" ]]; then
    fail "sequences, write error: does not start with the title or end with the way out"
    printf '%q\n' "${out: -300}" >&2
else
    body=${out:${#start}}
    drawn=$(redraws "${body:0:$((${#body} - ${#tail}))}" "$erase_below" | cut -d' ' -f1 | tr '\n' ' ')
    [[ $drawn == "board " ]] || fail "sequences, write error: drawn before the way out: $drawn"
fi
echo "sequences, write error: status $status"

# ---- A game in a console --------------------------------------------------------------------
#
# tmux's own server, on a socket of ours, runs wine in a terminal; its screen
# is read back as text (tabs as blanks, trailing blanks cut). Wine's console
# prints control sequences as text, so the program takes the older consoles'
# way there: cleared with the console's calls, and played at any size.

terminal() {
    tmux -S "$work/tmux" "$@"
}
pane=game
screen() {
    terminal capture-pane -p -t "$pane" | sed 's/ *$//'
}
# Waits until the screen shows a line matching the pattern; deadlines only
# stop a broken program from hanging the run.
wait_for() {  # what, pattern
    local tries
    for ((tries = 0; tries < 600; tries++)); do
        if screen | grep -q -- "$2"; then
            return 0
        fi
        sleep 0.1
    done
    fail "console: $1 never showed"
    screen >&2
    return 1
}

# The help line as the console shows it, each tab with the blanks around it
# some blanks, as an extended regular expression; and its last word.
help_shown=$(printf '%s' "$help" | sed -E 's/[][\\^$.*+?(){}|/]/\\&/g' |
    sed -E "s/ *"$'\t'"[[:blank:]]*/ +/g; s/^/^/; s/\$/$/")
help_end=${help##*[[:blank:]]}
shown_prompt=$(line_of "$menu_prompt")
shown_question=$(line_of "${answer_prompt%$'\n'}")

# Every piece pushed down to the pile, where the next gravity step locks it,
# until the game is over; then the answer, and the exit status. No control
# sequence ever shows as text, and neither does the message of a window too
# small for the board, which only a console that takes sequences gets.
play_out() {  # what the game is
    local pushes
    for ((pushes = 0; pushes < 200; pushes++)); do
        if screen | grep -q -e '\[[0-9;?]*[HJKhl]' -e "$(as_pattern "$too_small_first_words")"; then
            fail "console: $1: the screen shows a control sequence or the message for a small window"
            screen >&2
            return 1
        fi
        if screen | grep -q "$shown_question"; then
            break
        fi
        terminal send-keys -t "$pane" s s s s s
        sleep 0.3
    done
    wait_for "the game-over banner of $1" "$shown_question" || return
    echo "console: $1 is over"
    terminal send-keys -t "$pane" x Enter
    wait_for "the end of $1" '^exit status' || return
    local last
    last=$(screen | grep '^exit status')
    [[ $last == "exit status 0" ]] || fail "console: $1: $last, expected 0"
    if screen | grep -q '\[[0-9;?]*[HJKhl]'; then
        fail "console: $1: a control sequence shows as text at the end"
        screen >&2
    fi
    echo "console: $1 answered, $last"
}

played() {
    terminal new-session -d -s game -x 100 -y 40 \
        "wine '$program'; echo \"exit status \$?\"; sleep 600"
    wait_for "the menu prompt" "$shown_prompt" || return
    local title_rows
    title_rows=$(printf '%s\n' "$title" | wc -l)
    if ! diff <(printf '%s\n' "$title" | expand | sed 's/ *$//') <(screen | head -n "$title_rows") >&2; then
        fail "console: the title is not alone at the top of a cleared screen"
    fi
    terminal send-keys -t game 1 Enter
    wait_for "the first board" "$(as_pattern "$help_end")" || return
    # Six steps left take any piece against the left wall, from where it
    # is dealt; the top rows then have a cell in the first column.
    terminal send-keys -t game a a a a a a
    wait_for "a piece moved to the left wall" "^$(as_pattern "$wall$block")" || return
    echo "console: keys move the piece"
    # Each board is drawn on a cleared screen: caught between two redraws,
    # the screen holds the board and its help line and nothing else.
    local looks
    for ((looks = 0; looks < 50; looks++)); do
        if screen | help_shown=$help_shown awk -v well="$well_rows" -v columns="$board_columns" \
                -v pattern="$well_row_pattern" -v floor="$floor" -v help_row="$rows_needed" '
                NR <= well { ok = ok && length($0) == columns && $0 ~ pattern }
                NR == well + 1 { ok = ok && $0 == floor }
                NR == well + 2 || NR > help_row { ok = ok && $0 == "" }
                NR == help_row { ok = ok && $0 ~ ENVIRON["help_shown"] }
                BEGIN { ok = 1 }
                END { exit !ok }'; then
            break
        fi
        sleep 0.1
    done
    if ((looks == 50)); then
        fail "console: no screen showed a board alone"
        screen >&2
    fi
    play_out "the game"
}
played || true

# In a window of 60 x 20, too small for the board, the older console's way
# plays on as it always has: the help line wraps and the well's top rows are
# scrolled off, but keys and gravity go on to the end of the game.
played_small() {
    pane=small
    terminal new-session -d -s small -x 60 -y 20 \
        "wine '$program'; echo \"exit status \$?\"; sleep 600"
    wait_for "the menu prompt at 60 x 20" "$shown_prompt" || return
    terminal send-keys -t small 1 Enter
    wait_for "the first board at 60 x 20" "$(line_of "$floor")" || return
    play_out "the game at 60 x 20"
}
played_small || true

if ((failures > 0)); then
    echo "windows: $failures checks failed" >&2
    exit 1
fi
echo "windows: all checks passed"
