#!/usr/bin/env bash
# Checks what a configured build folder (default build/, the release preset) installs and packages:
# the exact files `cmake --install` puts under a DESTDIR, for each tool (vseg, vseg-export and
# vseg-batch) a man page that renders without warnings and names every option of its --help and
# a completion that offers them, and a .deb from `cpack -G DEB` whose Depends line comes from the
# linked libraries. With the Python module (VSEG_PYTHON in the build), the installed package
# `vseg` must import and a second .deb, python3-vseg, must hold it. As root with apt-get, the
# packages are also installed, the tools and the module are run on a sample video, and the
# packages are removed again.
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
usr/bin/vseg-batch
usr/bin/vseg-export
usr/lib/vseg/libvseg_capture.so
usr/share/bash-completion/completions/vseg
usr/share/bash-completion/completions/vseg-batch
usr/share/bash-completion/completions/vseg-export
usr/share/man/man1/vseg-batch.1
usr/share/man/man1/vseg-export.1
usr/share/man/man1/vseg.1"
expected_package="usr/bin/vseg
usr/bin/vseg-batch
usr/bin/vseg-export
usr/lib/vseg/libvseg_capture.so
usr/share/bash-completion/completions/vseg
usr/share/bash-completion/completions/vseg-batch
usr/share/bash-completion/completions/vseg-export
usr/share/man/man1/vseg-batch.1.gz
usr/share/man/man1/vseg-export.1.gz
usr/share/man/man1/vseg.1.gz"

[ -f "$build/CMakeCache.txt" ] ||
    fail "$build is not a configured build folder (cmake --preset release)"
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
targets=(vseg vseg-export vseg-batch)
python=false
if [ "$(cached VSEG_PYTHON)" = ON ]; then
    python=true
    targets+=(vseg_python)
    interpreter=$(cached Python3_EXECUTABLE)
    site=$(cached VSEG_PYTHON_INSTALL_DIR)
    module_files=$(printf "usr/$site/vseg/%s\n" __init__.py __init__.pyi \
        "_vseg$("$interpreter" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')" \
        libvseg_capture.so py.typed)
    expected_install=$(LC_ALL=C sort <<<"$expected_install"$'\n'"$module_files")
fi
cmake --build "$build" --target "${targets[@]}" -j"$(nproc)" >/dev/null ||
    fail "cannot build ${targets[*]} in $build"

work=$(mktemp -d /tmp/vseg-check-install.XXXXXX)
# apt reads the package as its own unprivileged user.
chmod 755 "$work"
package_installed=false
packages=(vseg)
$python && packages+=(python3-vseg)
cleanup() {
    if $package_installed; then
        DEBIAN_FRONTEND=noninteractive apt-get remove -y -q "${packages[@]}" >/dev/null ||
            echo "check_install: FAILED: apt-get remove -y ${packages[*]}" >&2
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# Files below a folder, one per line, relative to it.
files_in() { (cd "$1" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort); }

# The options that the --help of the tool at path $1 lists, one per line. TCLAP (vseg) indents
# them by three and may put several on a line; getopt's text of the others indents them by two,
# as in "  -o, --output DIR  text" and "  --vtt[=WHAT]  text".
help_options() {
    case $(basename "$1") in
        vseg)
            "$1" --help | grep -E '^   -' | tr ',' ' ' | grep -oE '(^| )--?[a-z_]*' | tr -d ' '
            ;;
        *)
            "$1" --help | grep -E '^  -' | sed -E 's/^  //; s/  .*//' | tr ',' '\n' |
                sed -E 's/^ //; s/[[ =].*//'
            ;;
    esac | LC_ALL=C sort -u
}

# The sections every page has, and those of one tool.
common_sections=(NAME SYNOPSIS DESCRIPTION OPTIONS "OUTPUT FILES" "EXIT STATUS" ENVIRONMENT
    EXAMPLES "SEE ALSO")
sections_of() {
    case $1 in
        vseg) printf '%s\n' "STANDARD OUTPUT" ;;
        vseg-export) printf '%s\n' CONVENTIONS "CSV COLUMNS" "JSON LAYOUT" ;;
        vseg-batch) printf '%s\n' SUMMARY SLURM ;;
    esac
}

# The man page $2 of tool $1, against the tool's options in $options.
check_man_page() {
    local tool=$1 page=$2 text warnings section
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) ||
        fail "man -l $page failed: $warnings"
    [ -z "$warnings" ] || fail "man -l $page warns:"$'\n'"$warnings"
    case $page in
        *.gz) warnings=$(zcat "$page" | groff -man -ww -z 2>&1) ;;
        *) warnings=$(groff -man -ww -z "$page" 2>&1) ;;
    esac
    [ -z "$warnings" ] || fail "groff -man -ww $page warns:"$'\n'"$warnings"
    text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
    while read -r section; do
        grep -qx "$section" <<<"$text" || fail "$page has no section $section"
    done < <(printf '%s\n' "${common_sections[@]}"; sections_of "$tool")
    # Tag lines of OPTIONS carry the options, as in "-n number, --kf_num number",
    # "-o dir, --output dir" or "--vtt[=WHAT]".
    local documented option='--?[a-z_-]*(\[=[A-Z]+\])?( [a-z]+)?'
    documented=$(sed -n '/^OPTIONS$/,/^[A-Z]/p' <<<"$text" |
        grep -E "^ {7}$option(, $option)?\$" | tr ',' ' ' |
        grep -oE '(^| )--?[a-z_-]*' | tr -d ' ' | LC_ALL=C sort -u)
    same_lists "options of --help and of $page differ" "$options" "$documented"
}

note "install into a DESTDIR"
destdir=$work/destdir
DESTDIR=$destdir cmake --install "$build" --prefix /usr >/dev/null || fail "cmake --install failed"
installed=$(files_in "$destdir")
same_lists "installed files differ" "$expected_install" "$installed"
# A turned stream is read by OpenCV's capture, which the installed tool loads from its module.
note "the installed vseg loads its capture module"
mkdir "$work/turned"
bash scripts/make_sample.sh "$work/turned/plain.mp4" || fail "cannot make the sample video"
ffmpeg -v error -i "$work/turned/plain.mp4" -c copy -metadata:s:v rotate=90 \
    "$work/turned/turned.mp4" || fail "cannot make a turned copy of the sample video"
(cd "$work/turned" && "$destdir/usr/bin/vseg" --shots turned.mp4 >stdout 2>stderr) ||
    fail "the installed vseg cannot read a turned video: $(cat "$work/turned/stderr")"
[ ! -s "$work/turned/stderr" ] || fail "the installed vseg complains: $(cat "$work/turned/stderr")"
if $python; then
    note "the installed Python module imports"
    documented=$(cd "$work" && PYTHONPATH=$destdir/usr/$site "$interpreter" -c \
        'import pydoc, vseg; print(vseg.__file__); print(pydoc.render_doc(vseg, renderer=pydoc.plaintext))') ||
        fail "the installed vseg package does not import"
    grep -q "^$destdir/usr/$site/vseg/__init__.py\$" <<<"$documented" ||
        fail "vseg imported from elsewhere: $(head -1 <<<"$documented")"
    for name in analyse read Result Error VideoError OutputError ResultsError; do
        grep -q "$name" <<<"$documented" || fail "help(vseg) does not tell of $name"
    done
fi

# The version a tool prints: TCLAP's "vseg  version: 1.4.3", getopt's "vseg-export 1.4.3".
version_of() {
    "$1" --version | sed -n -e 's/.* version: //p' -e 's/^vseg-[a-z]* \([^ ]*\)$/\1/p'
}

# Completion replies for the words of a command line, the last being completed, sorted.
complete_words() {
    local script=$1 function=$2
    shift 2
    bash -c 'source "$1"; f=$2; shift 2; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        "$f" 2>/dev/null; printf "%s\n" "${COMPREPLY[@]}"' _ "$script" "$function" "$@" |
        LC_ALL=C sort
}

version=
for tool in vseg vseg-export vseg-batch; do
    binary=$destdir/usr/bin/$tool
    options=$(help_options "$binary") || fail "$binary --help failed"
    [ -n "$options" ] || fail "no options found in $binary --help"
    tool_version=$(version_of "$binary")
    [ -n "$tool_version" ] || fail "no version in $binary --version"
    [ -z "$version" ] || [ "$tool_version" = "$version" ] ||
        fail "$binary --version gives $tool_version, vseg --version $version"
    version=$tool_version

    note "$tool: man page"
    page=$destdir/usr/share/man/man1/$tool.1
    check_man_page "$tool" "$page"
    title=$(tr '[:lower:]' '[:upper:]' <<<"$tool")
    page_version=$(sed -n "s/^\\.TH $title 1 .*\"vseg \\([^\"]*\\)\".*/\\1/p" "$page")
    [ "$page_version" = "$version" ] ||
        fail "$page gives version '$page_version', $tool --version $version"

    note "$tool: bash completion"
    script=$destdir/usr/share/bash-completion/completions/$tool
    function=_${tool//-/_}
    offered=$(complete_words "$script" "$function" "$tool" -) || fail "the completion does not load"
    same_lists "options of $tool --help and of its completion differ" "$options" "$offered"
    after_end=$(complete_words "$script" "$function" "$tool" -- --)
    [ -z "$after_end" ] || fail "the completion of $tool offers options after --: $after_end"
done
# The values of --chapters, --vtt and --split, whether readline splits the word at "=" or not.
script=$destdir/usr/share/bash-completion/completions/vseg-export
for option in --chapters --vtt --split; do
    same_lists "values of $option= offered" "scenes
shots" "$(complete_words "$script" _vseg_export vseg-export "$option" =)"
    same_lists "values of $option=s offered" "$option=scenes
$option=shots" "$(complete_words "$script" _vseg_export vseg-export "$option=s")"
done
# Options may follow the video, a second video may not.
same_lists "options offered after the video" "--csv" \
    "$(complete_words "$script" _vseg_export vseg-export clip.mp4 --cs)"
second=$(complete_words "$script" _vseg_export vseg-export clip.mp4 "")
[ -z "$second" ] || fail "the completion of vseg-export offers a second video: $second"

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
for tool in vseg vseg-export vseg-batch; do
    page=$work/unpacked/usr/share/man/man1/$tool.1.gz
    gzip -t "$page" || fail "the packaged man page $tool.1.gz is not gzip"
    options=$(help_options "$destdir/usr/bin/$tool")
    check_man_page "$tool" "$page"
done
recommends=$(dpkg -f "$deb" Recommends)
grep -q '\bffmpeg\b' <<<"$recommends" || fail "Recommends names no ffmpeg (for --split): $recommends"
debs=("$deb")
if $python; then
    python_deb=$work/package/python3-vseg_${version}_$(dpkg --print-architecture).deb
    [ -f "$python_deb" ] || fail "cpack made no $(basename "$python_deb"): $(ls "$work/package")"
    chmod 644 "$python_deb"
    debs+=("$python_deb")
    packaged=$(dpkg -c "$python_deb" | awk '$1 !~ /^d/ {sub(/^\.\//, "", $6); print $6}' |
        LC_ALL=C sort)
    same_lists "files of python3-vseg differ" "$module_files" "$packaged"
    [ "$(dpkg -f "$python_deb" Version)" = "$version" ] ||
        fail "python3-vseg version $(dpkg -f "$python_deb" Version), vseg --version $version"
    depends=$(dpkg -f "$python_deb" Depends)
    minor=$("$interpreter" -c 'import sys; print(sys.version_info[1])')
    for dependency in "python3 (>= 3.$minor)" "python3 (<< 3.$((minor + 1)))" python3-numpy \
        libopencv-core libgomp; do
        grep -qF "$dependency" <<<"$depends" || fail "python3-vseg Depends names no $dependency: $depends"
    done
fi

if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
    note "not root with apt-get: the package is not installed"
    echo "check_install: passed"
    exit 0
fi

note "apt-get install the package and run it"
for package in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
        fail "a $package package is installed already; remove it first (apt-get remove -y $package)"
    fi
done
package_installed=true
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${debs[@]}" >"$work/apt.log" 2>&1 ||
    fail "apt-get install ${debs[*]} failed:"$'\n'"$(cat "$work/apt.log")"
for tool in vseg vseg-export vseg-batch; do
    [ "$(version_of /usr/bin/$tool)" = "$version" ] ||
        fail "/usr/bin/$tool --version does not give $version"
done
bash scripts/make_sample.sh "$work/run/sample.mp4" || fail "cannot make the sample video"
status=0
(cd "$work/run" && /usr/bin/vseg --trans_type sample.mp4 >stdout 2>stderr) || status=$?
[ "$status" -eq 0 ] || fail "/usr/bin/vseg exited $status: $(cat "$work/run/stderr")"
grep -qx 'Completed!' "$work/run/stdout" || fail "/usr/bin/vseg did not print Completed!"
[ -s "$work/run/sample_shots.txt" ] || fail "/usr/bin/vseg wrote no sample_shots.txt"
status=0
(cd "$work/run" && /usr/bin/vseg-export --all -o exports sample.mp4 >stdout 2>stderr) ||
    status=$?
[ "$status" -eq 0 ] || fail "/usr/bin/vseg-export exited $status: $(cat "$work/run/stderr")"
[ ! -s "$work/run/stdout" ] || fail "/usr/bin/vseg-export wrote on standard output"
for file in sample.csv sample.json sample.edl sample.ffmetadata sample.vtt sample.otio; do
    [ -f "$work/run/exports/$file" ] || fail "/usr/bin/vseg-export --all wrote no $file"
done
shots=$(grep -c . "$work/run/sample_shots.txt")
[ "$(grep -c $'\r$' "$work/run/exports/sample.csv")" -eq $((shots + 1)) ] ||
    fail "sample.csv does not hold a header and $shots records"
[ "$(sed -n 2,3p "$work/run/exports/sample.json")" = '  "format": "vseg-export",
  "version": 1,' ] || fail "sample.json does not begin with its format and version"
if $python; then
    # Debian's own python3, without PYTHONPATH, finds the packaged module, and its run writes what
    # the packaged vseg wrote.
    mkdir "$work/module"
    cp "$work/run/sample.mp4" "$work/module/"
    (cd "$work/module" && env -u PYTHONPATH /usr/bin/python3 -c 'import vseg
result = vseg.analyse("sample.mp4")
assert len(result.shots) == len(open("sample_shots.txt").read().split("\n")) - 1' \
        >stdout 2>stderr) || fail "/usr/bin/python3 cannot run the packaged vseg: $(cat "$work/module/stderr")"
    [ ! -s "$work/module/stdout" ] || fail "vseg.analyse wrote on standard output"
    (cd "$work/turned" && env -u PYTHONPATH /usr/bin/python3 -c 'import vseg
vseg.analyse("turned.mp4", scenes=False)' >stdout 2>stderr) ||
        fail "the packaged vseg module cannot read a turned video: $(cat "$work/turned/stderr")"
    for file in sample_shots.txt sample_shots.srt sample_scenes.txt sample_scenes.srt; do
        cmp -s "$work/run/$file" "$work/module/$file" ||
            fail "vseg.analyse and /usr/bin/vseg wrote different $file"
    done
fi

# The packaged vseg-batch finds the packaged tools beside it.
mkdir "$work/archive" && cp "$work/run/sample.mp4" "$work/archive/sample.mp4"
status=0
(cd "$work" && /usr/bin/vseg-batch --trans_type --export csv -o batch archive >batch.out \
    2>batch.err) || status=$?
[ "$status" -eq 0 ] || fail "/usr/bin/vseg-batch exited $status: $(cat "$work/batch.err")"
[ "$(cat "$work/batch.out")" = "1 video: 1 done, 0 skipped, 0 failed, 0 running, 0 pending" ] ||
    fail "/usr/bin/vseg-batch printed: $(cat "$work/batch.out")"
cmp -s "$work/run/sample_shots.txt" "$work/batch/sample.mp4/sample_shots.txt" ||
    fail "/usr/bin/vseg-batch gave other shots than /usr/bin/vseg"
[ -f "$work/batch/sample.mp4/sample.csv" ] || fail "/usr/bin/vseg-batch --export csv wrote no csv"

DEBIAN_FRONTEND=noninteractive apt-get remove -y -q "${packages[@]}" >"$work/apt.log" 2>&1 ||
    fail "apt-get remove ${packages[*]} failed:"$'\n'"$(cat "$work/apt.log")"
package_installed=false
for tool in vseg vseg-export vseg-batch; do
    [ ! -e /usr/bin/$tool ] || fail "/usr/bin/$tool is left after apt-get remove"
done
if $python; then
    [ ! -e "/usr/$site/vseg" ] || fail "/usr/$site/vseg is left after apt-get remove"
fi
echo "check_install: passed"
