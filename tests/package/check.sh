#!/usr/bin/env bash
# Installs the game as a player on Debian would get it: checks what
# `cmake --install` lays out under a prefix, builds the Debian package with
# CPack as the README does, checks it as a Debian maintainer would (lintian,
# the manual page, the changelog, the licence), installs it with dpkg, starts
# the installed program with the menu's quit choice, and removes the package
# again.
#
# Needs root (dpkg -i), and the Debian packages dpkg-dev and file, with which
# CPack finds the package's dependencies, and lintian, devscripts
# (hardening-check), mandoc, groff-base, man-db, desktop-file-utils and
# appstream for the checks.
# Usage: tests/package/check.sh [build directory, default build-package]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-package}
# Time stamps in the package are those of the last commit, as a packager sets
# them for a reproducible build.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH
# The title and its clear, as the tests expect them.
source tests/support/screens/game_texts.sh

make_package() {  # source folder, build folder
    cmake -S "$1" -B "$2" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$2" -j2 >/dev/null
    rm -f "$2"/giravo_*.deb
    if ! (cd "$2" && cpack -G DEB) >"$work/cpack.log" 2>&1; then
        cat "$work/cpack.log" >&2
        exit 1
    fi
}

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

# Every file installed, under the prefix, and nothing else.
expected_files="games/giravo
share/applications/org.example.giravo.desktop
share/doc/giravo/changelog.gz
share/doc/giravo/copyright
share/icons/hicolor/scalable/apps/giravo.svg
share/man/man6/giravo.6.gz
share/metainfo/org.example.giravo.metainfo.xml"

make_package . "$build"

# ---- cmake --install ---------------------------------------------------------------------

cmake --install "$build" --prefix "$work/prefix" >/dev/null
files=$(cd "$work/prefix" && find . -type f | sed 's|^\./||' | sort)
if [[ $files != "$expected_files" ]]; then
    fail "cmake --install: not the expected files"
    diff <(echo "$expected_files") <(echo "$files") >&2 || true
fi
[[ -x $work/prefix/games/giravo ]] || fail "cmake --install: games/giravo cannot be run"
echo "cmake --install: $(echo "$files" | tr '\n' ' ')"

# ---- The manual page as written -------------------------------------------------------

page=$build/docs/giravo.6
warnings=$( (groff -ww -man -z "$page" && mandoc -Tlint "$page") 2>&1) ||
    fail "manual page: a linter failed"
if [[ -n $warnings ]]; then
    fail "manual page: warnings"
    echo "$warnings" >&2
else
    echo "manual page: groff -ww and mandoc -Tlint have nothing to say"
fi

# ---- The Debian package ------------------------------------------------------------------

deb=$(echo "$build"/giravo_*.deb)
version=$(dpkg-deb -f "$deb" Version)
[[ $(dpkg-deb -f "$deb" Section) == games ]] || fail "package: section is not games"
files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./usr/||' | sort)
if [[ $files != "$expected_files" ]]; then
    fail "package: not the expected files"
    diff <(echo "$expected_files") <(echo "$files") >&2 || true
fi
echo "package: $(basename "$deb"), version $version, maintainer $(dpkg-deb -f "$deb" Maintainer)"
echo "package: depends on $(dpkg-deb -f "$deb" Depends)"

# Lintian as a Debian maintainer runs it on a package about to be uploaded,
# infos shown too; an error or a warning fails. Its scratch files, some of
# which it leaves behind, go to our folder.
lintian_status=0
TMPDIR=$work lintian --display-info --fail-on error,warning "$deb" >"$work/lintian" 2>&1 || lintian_status=$?
grep -v '^running with root privileges' "$work/lintian" | sed 's/^/lintian: /' || true
if ((lintian_status != 0)); then
    fail "package: lintian found errors or warnings (status $lintian_status)"
else
    echo "lintian: no error and no warning"
fi

# The same sources copied to another folder and built there give the same
# package, byte for byte.
mkdir -p "$work/elsewhere/giravo"
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work/elsewhere/giravo"
make_package "$work/elsewhere/giravo" "$work/elsewhere/build"
if cmp "$deb" "$work/elsewhere/build/$(basename "$deb")"; then
    echo "package: built again in another folder, byte for byte the same ($(sha256sum <"$deb" | cut -c1-16))"
else
    fail "package: built in another folder, it is not the same"
fi

dpkg -i "$deb" >/dev/null
installed=yes

# The installed program is hardened: position-independent, with stack
# canaries, checked calls (the FD_SET that guards select()'s set), and a
# relocation table that is read-only once everything has been bound at
# start-up. Control-flow integrity is shown but not required: the C
# library's own start-up files carry no control-flow marks on Debian 12.
hardening-check --nocfprotection /usr/games/giravo >"$work/hardening" 2>&1 ||
    fail "package: hardening-check failed"
sed 's/^/hardening-check: /' "$work/hardening"
for feature in 'Position Independent Executable' 'Stack protected' 'Fortify Source functions' \
               'Read-only relocations' 'Immediate binding'; do
    grep -q "^ $feature: yes\b" "$work/hardening" || fail "package: $feature is not yes"
done

# The installed documents: compressed at the highest level with no name and no
# time in the gzip header (flags byte 0, time 0, extra flags 2), so that the
# package is the same from one build to the next.
for file in /usr/share/man/man6/giravo.6.gz /usr/share/doc/giravo/changelog.gz; do
    header=$(od -An -tu1 -j3 -N6 "$file" | tr -s ' ' | sed 's/^ //')
    [[ $header == "0 0 0 0 0 2" ]] ||
        fail "package: $file has a gzip header with a name, a time or less compression ($header)"
done

# The page as man shows it, read back from the compressed file, with the
# version and the ISO date of the changelog's newest entry on its last line.
release_date=$(zcat /usr/share/doc/giravo/changelog.gz |
               dpkg-parsechangelog -l - -S Date | xargs -0 date -u +%F -d)
changelog_version=$(zcat /usr/share/doc/giravo/changelog.gz | dpkg-parsechangelog -l - -S Version)
[[ $changelog_version == "$version" ]] ||
    fail "package: changelog's newest entry is $changelog_version, the package $version"
MANWIDTH=80 man -l /usr/share/man/man6/giravo.6.gz >"$work/page" 2>"$work/page.err" ||
    fail "manual page: man -l failed"
[[ ! -s $work/page.err ]] || fail "manual page: man -l said $(cat "$work/page.err")"
head -n 1 "$work/page" | grep -q '^GIRAVO(6) .* Games .* GIRAVO(6)$' ||
    fail "manual page: first line is $(head -n 1 "$work/page")"
tail -n 1 "$work/page" | grep -q "^giravo $version  *$release_date  *GIRAVO(6)\$" ||
    fail "manual page: last line is $(tail -n 1 "$work/page"), expected version $version of $release_date"
echo "manual page: man -l reads $(tail -n 1 "$work/page" | tr -s ' ')"

# The launcher and the software centre's description, as their validators see
# them; the launcher opens the game in a terminal under the Game menu with the
# icon the package brings, and the description names the package's version.
desktop_entry=/usr/share/applications/org.example.giravo.desktop
metainfo=/usr/share/metainfo/org.example.giravo.metainfo.xml
desktop-file-validate "$desktop_entry" || fail "package: desktop-file-validate failed"
appstreamcli validate --no-net --pedantic "$metainfo" || fail "package: appstreamcli validate failed"
for entry in Exec=giravo Icon=giravo Terminal=true 'Categories=Game;BlocksGame;'; do
    grep -qx "$entry" "$desktop_entry" || fail "package: the desktop entry has no $entry"
done
[[ $(PATH=/usr/bin:/bin:/usr/games command -v giravo) == /usr/games/giravo ]] ||
    fail "package: the desktop entry's Exec=giravo does not find /usr/games/giravo"
for line in '<launchable type="desktop-id">org.example.giravo.desktop</launchable>' \
            '<project_license>MIT</project_license>' \
            "<release version=\"$version\" date=\"$release_date\"/>"; do
    grep -qF "$line" "$metainfo" || fail "package: the metainfo file has no $line"
done
echo "desktop entry and metainfo: valid"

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
if ! cmp -s "$work/out" <(printf '%s' "$clear_sequence$title"); then
    fail "installed program: the title screen differs"
fi
[[ ! -s $work/err ]] || fail "installed program: wrote on standard error: $(cat "$work/err")"
echo "installed program with choice 2: status $status"

if ((failures > 0)); then
    echo "package: $failures checks failed" >&2
    exit 1
fi
echo "package: all checks passed"
