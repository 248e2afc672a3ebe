#!/usr/bin/env bash
# Installs the game as a player on Debian would get it: checks what
# `cmake --install` lays out under a prefix, builds the Debian package with
# CPack, installs it with dpkg, starts the installed program with the menu's
# quit choice, and removes the package again.
#
# Needs root (dpkg -i), and the Debian packages dpkg-dev and file, with which
# CPack finds the package's dependencies.
# Usage: tests/package/check.sh [build directory, default build-package]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-package}

cmake -S . -B "$build" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 >/dev/null

work=$(mktemp -d)
installed=no
finish() {
    if [[ $installed == yes ]]; then
        dpkg -r giravo >/dev/null
    fi
    rm -rf "$work"
}
trap finish EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# ---- cmake --install ---------------------------------------------------------------------

cmake --install "$build" --prefix "$work/prefix" >/dev/null
[[ -x $work/prefix/games/giravo ]] || fail "cmake --install: no games/giravo"
[[ -f $work/prefix/share/man/man6/giravo.6 ]] || fail "cmake --install: no share/man/man6/giravo.6"
[[ -f $work/prefix/share/doc/giravo/copyright ]] || fail "cmake --install: no share/doc/giravo/copyright"
echo "cmake --install: $(cd "$work/prefix" && find . -type f | sort | tr '\n' ' ')"

# ---- The Debian package ------------------------------------------------------------------

rm -f "$build"/giravo_*.deb
if ! (cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    exit 1
fi
deb=$(echo "$build"/giravo_*.deb)
[[ $(dpkg-deb -f "$deb" Section) == games ]] || fail "package: section is not games"
echo "package: $(basename "$deb"), depends on $(dpkg-deb -f "$deb" Depends)"

dpkg -i "$deb" >/dev/null
installed=yes
for file in /usr/games/giravo /usr/share/man/man6/giravo.6 /usr/share/doc/giravo/copyright; do
    dpkg -L giravo | grep -qx "$file" || fail "package: $file is not in it"
done

# The licence as the package states it: the permission text of LICENSE, word
# for word, in the copyright file's one licence paragraph (continuation lines
# start with a blank, an empty line is a lone ".").
copyright=/usr/share/doc/giravo/copyright
licence_in_package=$(awk -v RS= '/^License: Expat\n/' "$copyright" | sed '1d; s/^ //; s/^\.$//')
if [[ $licence_in_package != "$(sed '1,4d' LICENSE)" ]]; then
    fail "package: the licence in $copyright is not the one in LICENSE"
    diff <(sed '1,4d' LICENSE) <(printf '%s\n' "$licence_in_package") >&2 || true
fi
grep -qx 'Copyright: 2026 The GIRAVO developers' "$copyright" ||
    fail "package: $copyright does not name the copyright holders"
grep -qx "Copyright (c) 2026 The GIRAVO developers" LICENSE ||
    fail "LICENSE does not name the copyright holders"

# The installed program, leaving from the menu: the cleared screen and the
# title, nothing on standard error, status 0.
status=0
printf '2\n' | /usr/games/giravo >"$work/out" 2>"$work/err" || status=$?
[[ $status == 0 ]] || fail "installed program: exit status $status, expected 0"
if ! cmp -s "$work/out" <(printf '\033[H\033[2J\033[3J'; cat tests/data/title.txt); then
    fail "installed program: the title screen differs"
fi
[[ ! -s $work/err ]] || fail "installed program: wrote on standard error: $(cat "$work/err")"
echo "installed program with choice 2: status $status"

if ((failures > 0)); then
    echo "package: $failures checks failed" >&2
    exit 1
fi
echo "package: all checks passed"
