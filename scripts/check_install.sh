#!/usr/bin/env bash
# Checks what a configured build folder (default build/, the release preset) installs and packages:
# the exact files `cmake --install` puts under a DESTDIR, a man page that renders without
# warnings and names every option of --help, a completion that offers them, and a .deb from
# `cpack -G DEB` whose Depends line comes from the linked libraries. As root with apt-get, the
# package is also installed, run on a sample video and removed again.
# Usage: bash scripts/check_install.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")

fail() {
    echo "check_install: FAILED: $*" >&2
    exit 1
}
note() { echo "check_install: $*"; }

# Fails with a diff unless the lists EXPECTED and ACTUAL are the same.
same_lists() {
    local what=$1 expected=$2 actual=$3
    [ "$actual" = "$expected" ] ||
        fail "$what (< expected, > actual):"$'\n'"$(diff <(echo "$expected") <(echo "$actual"))"
}

# Every file that an install with prefix /usr and the package hold.
expected_install="usr/bin/vseg
usr/share/bash-completion/completions/vseg
usr/share/man/man1/vseg.1"
expected_package="usr/bin/vseg
usr/share/bash-completion/completions/vseg
usr/share/man/man1/vseg.1.gz"

[ -f "$build/CMakeCache.txt" ] ||
    fail "$build is not a configured build folder (cmake --preset release)"
cmake --build "$build" --target vseg -j"$(nproc)" >/dev/null || fail "cannot build vseg in $build"

work=$(mktemp -d /tmp/vseg-check-install.XXXXXX)
# apt reads the package as its own unprivileged user.
chmod 755 "$work"
package_installed=false
cleanup() {
    if $package_installed; then
        DEBIAN_FRONTEND=noninteractive apt-get remove -y -q vseg >/dev/null ||
            echo "check_install: FAILED: apt-get remove -y vseg" >&2
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# Files below a folder, one per line, relative to it.
files_in() { (cd "$1" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort); }

# The options that --help lists, one per line.
help_options() {
    "$1" --help | grep -E '^   -' | tr ',' ' ' | grep -oE '(^| )--?[a-z_]*' | tr -d ' ' |
        LC_ALL=C sort -u
}

check_man_page() {
    local page=$1 text warnings
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) ||
        fail "man -l $page failed: $warnings"
    [ -z "$warnings" ] || fail "man -l $page warns:"$'\n'"$warnings"
    case $page in
        *.gz) warnings=$(zcat "$page" | groff -man -ww -z 2>&1) ;;
        *) warnings=$(groff -man -ww -z "$page" 2>&1) ;;
    esac
    [ -z "$warnings" ] || fail "groff -man -ww $page warns:"$'\n'"$warnings"
    text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "OUTPUT FILES" "STANDARD OUTPUT" \
        "EXIT STATUS" ENVIRONMENT EXAMPLES "SEE ALSO"; do
        grep -qx "$section" <<<"$text" || fail "$page has no section $section"
    done
    # Tag lines of OPTIONS carry the options, as in "-n number, --kf_num number".
    local documented
    documented=$(sed -n '/^OPTIONS$/,/^[A-Z]/p' <<<"$text" |
        grep -E '^ {7}--?[a-z_]*( [a-z]+)?(, --?[a-z_]+( [a-z]+)?)?$' | tr ',' ' ' |
        grep -oE '(^| )--?[a-z_]*' | tr -d ' ' | LC_ALL=C sort -u)
    same_lists "options of --help and of $page differ" "$options" "$documented"
}

note "install into a DESTDIR"
destdir=$work/destdir
DESTDIR=$destdir cmake --install "$build" --prefix /usr >/dev/null || fail "cmake --install failed"
installed=$(files_in "$destdir")
same_lists "installed files differ" "$expected_install" "$installed"

vseg=$destdir/usr/bin/vseg
options=$(help_options "$vseg") || fail "$vseg --help failed"
[ -n "$options" ] || fail "no options found in $vseg --help"
version=$("$vseg" --version | sed -n 's/.* version: //p')
[ -n "$version" ] || fail "no version in $vseg --version"

note "man page"
page=$destdir/usr/share/man/man1/vseg.1
check_man_page "$page"
page_version=$(sed -n 's/^\.TH VSEG 1 .*"vseg \([^"]*\)".*/\1/p' "$page")
[ "$page_version" = "$version" ] ||
    fail "$page gives version '$page_version', vseg --version $version"

note "bash completion"
offered=$(bash -c 'source "$1"; COMP_WORDS=(vseg -); COMP_CWORD=1; _vseg
    printf "%s\n" "${COMPREPLY[@]}"' _ "$destdir/usr/share/bash-completion/completions/vseg" |
    LC_ALL=C sort) || fail "the completion does not load"
same_lists "options of --help and of the completion differ" "$options" "$offered"
after_end=$(bash -c 'source "$1"; COMP_WORDS=(vseg -- --k); COMP_CWORD=2; _vseg
    echo "${COMPREPLY[*]}"' _ "$destdir/usr/share/bash-completion/completions/vseg")
[ -z "$after_end" ] || fail "the completion offers options after --: $after_end"

note "Debian package"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    fail "cpack -G DEB failed:"$'\n'"$(cat "$work/cpack.log")"
deb=$work/package/vseg_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "cpack made no $(basename "$deb"): $(ls "$work/package")"
chmod 644 "$deb"
packaged=$(dpkg -c "$deb" | awk '$1 !~ /^d/ {sub(/^\.\//, "", $6); print $6}' | LC_ALL=C sort)
same_lists "packaged files differ" "$expected_package" "$packaged"
[ "$(dpkg -f "$deb" Version)" = "$version" ] ||
    fail "package version $(dpkg -f "$deb" Version), vseg --version $version"
depends=$(dpkg -f "$deb" Depends)
for library in libopencv-core libopencv-videoio libgomp libavformat libavcodec libc6; do
    grep -q "\b$library" <<<"$depends" || fail "Depends names no $library: $depends"
done
dpkg-deb -x "$deb" "$work/unpacked" || fail "dpkg-deb -x $deb failed"
gzip -t "$work/unpacked/usr/share/man/man1/vseg.1.gz" || fail "the packaged man page is not gzip"
check_man_page "$work/unpacked/usr/share/man/man1/vseg.1.gz"

if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
    note "not root with apt-get: the package is not installed"
    echo "check_install: passed"
    exit 0
fi

note "apt-get install the package and run it"
if dpkg-query -W -f='${Status}' vseg 2>/dev/null | grep -q "ok installed"; then
    fail "a vseg package is installed already; remove it first (apt-get remove -y vseg)"
fi
package_installed=true
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >"$work/apt.log" 2>&1 ||
    fail "apt-get install $deb failed:"$'\n'"$(cat "$work/apt.log")"
[ "$(/usr/bin/vseg --version | sed -n 's/.* version: //p')" = "$version" ] ||
    fail "/usr/bin/vseg --version does not give $version"
bash scripts/make_sample.sh "$work/run/sample.mp4" || fail "cannot make the sample video"
status=0
(cd "$work/run" && /usr/bin/vseg --trans_type sample.mp4 >stdout 2>stderr) || status=$?
[ "$status" -eq 0 ] || fail "/usr/bin/vseg exited $status: $(cat "$work/run/stderr")"
grep -qx 'Completed!' "$work/run/stdout" || fail "/usr/bin/vseg did not print Completed!"
[ -s "$work/run/sample_shots.txt" ] || fail "/usr/bin/vseg wrote no sample_shots.txt"

DEBIAN_FRONTEND=noninteractive apt-get remove -y -q vseg >"$work/apt.log" 2>&1 ||
    fail "apt-get remove vseg failed:"$'\n'"$(cat "$work/apt.log")"
package_installed=false
[ ! -e /usr/bin/vseg ] || fail "/usr/bin/vseg is left after apt-get remove"
echo "check_install: passed"
