#!/usr/bin/env bash
# The texts, control sequences and sizes of the game's screens for the check
# scripts and the benchmarks, from the tests' one home for them,
# tests/support/screens/game_texts.h, through game_texts_for_scripts.cpp,
# built here with the host's C++ compiler ($CXX, or c++).
#
# Sourced by a bash script, it sets them as variables (title, help, banner,
# redraw_starts, board_columns, ...: see game_texts_for_scripts.cpp). Run as
# `game_texts.sh json`, it prints them as one JSON object instead.
game_texts_build() {
    local here built status=0
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    built=$(mktemp -d) || return
    if "${CXX:-c++}" -std=c++20 -Wall -Wextra -Wpedantic -Werror -I"$here/../.." \
        "$here/game_texts_for_scripts.cpp" -o "$built/game_texts_for_scripts" &&
        "$built/game_texts_for_scripts" "$1" >"$built/texts"; then
        cat "$built/texts"
    else
        echo "game_texts.sh: cannot build or run game_texts_for_scripts" >&2
        status=1
    fi
    rm -rf "$built"
    return "$status"
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
    game_texts_build "${1:-shell}"
else
    game_texts_assignments=$(game_texts_build shell) || return
    eval "$game_texts_assignments"
    unset game_texts_assignments
fi
