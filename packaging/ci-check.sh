#!/usr/bin/env bash
# Builds the Debian packages from a built build directory, unpacks them into a scratch root and checks them
# there: their control fields, their files, the desktop entries and AppStream metadata, how the programs find
# the device library (the system's, never the simulated one unasked), and that each program, through its
# launcher, opens its window from the scratch root on the simulated default device and says so.
# Usage: packaging/ci-check.sh BUILD_DIR
set -euo pipefail

fail() {
    echo "ci-check: FAILED: $*" >&2
    exit 1
}
ok() { echo "ci-check: ok: $*"; }

[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
[ -f "$1/CPackConfig.cmake" ] || fail "$1 is not a configured build directory (no CPackConfig.cmake)"
build=$(cd "$1" && pwd)
if grep -q '^KALVEX_LIBRARY:[A-Z]*=.' "$build/CMakeCache.txt"; then
    fail "$build links a real device library (KALVEX_LIBRARY); these checks need the simulated one"
fi

missing=()
for tool in cpack dpkg-deb dpkg-shlibdeps file readelf desktop-file-validate appstreamcli Xvfb xdotool lintian; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
[ ${#missing[@]} -eq 0 ] || fail "missing tools: ${missing[*]}"

# The programs must find the library through the search path alone, and start on the default device.
unset LD_LIBRARY_PATH KALVEX_SIM

tmp=$(mktemp -d)
tmp=$(realpath "$tmp")
running=()
cleanup() {
    for pid in "${running[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$tmp"
}
trap cleanup EXIT

# A process that has exited stays a zombie until waited for, and kill -0 still finds it.
alive() { [[ -r /proc/$1/status ]] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status"; }

# Ends one process started here, and forgets it.
stop() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    local kept=()
    for pid in "${running[@]}"; do
        [ "$pid" = "$1" ] || kept+=("$pid")
    done
    running=("${kept[@]}")
}

# The package
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
    cat "$tmp/cpack.log" >&2
    fail "cpack -G DEB"
fi
debs=("$tmp"/out/*.deb)
[[ ${#debs[@]} -eq 2 ]] || fail "cpack made ${#debs[@]} .deb files, not two"
programs_deb=$(ls "$tmp"/out/voltview_*.deb)
simulator_deb=$(ls "$tmp"/out/voltview-simulator_*.deb)
ok "cpack -G DEB built $(basename "$programs_deb") and $(basename "$simulator_deb")"

field() { dpkg-deb -f "$1" "$2"; }
[ "$(field "$programs_deb" Package)" = voltview ] || fail "the programs' package is not named voltview"
[ "$(field "$simulator_deb" Package)" = voltview-simulator ] || fail "the simulator's package is not voltview-simulator"
for deb in "$programs_deb" "$simulator_deb"; do
    [ "$(field "$deb" Section)" = science ] || fail "$(basename "$deb"): section is not science"
done
depends=$(field "$programs_deb" Depends)
# Only dpkg-shlibdeps puts these here; the device library, which no package provides, must not appear.
for dep in libc6 libqt6widgets6 libhdf5-103-1 zlib1g; do
    grep -qE "(^|, )$dep( |,|$)" <<<"$depends" || fail "voltview: Depends has no computed $dep: '$depends'"
done
[[ $depends != *kalvex* ]] || fail "voltview: Depends names the device library: '$depends'"
[ "$(field "$programs_deb" Suggests)" = voltview-simulator ] || fail "voltview does not suggest voltview-simulator"
sim_depends=$(field "$simulator_deb" Depends)
grep -qE "(^|, )voltview \(= " <<<"$sim_depends" || fail "voltview-simulator does not depend on voltview: '$sim_depends'"
ok "control: voltview (Depends: $depends), voltview-simulator (Depends: $sim_depends)"

# Debian's own checks, errors and warnings alike (it says so when it runs as root: not a finding).
if ! lintian --fail-on error,warning "$programs_deb" "$simulator_deb" >"$tmp/lintian.log" 2>&1; then
    cat "$tmp/lintian.log" >&2
    fail "lintian"
fi
ok "lintian: no error, no warning"

root=$tmp/root
dpkg-deb -x "$programs_deb" "$root"
dpkg-deb -x "$simulator_deb" "$root"
ok "both unpacked into a scratch root"

# The files: the programs in one package, the simulated library and what uses it in the other.
libdir=$root/usr/lib/voltview/simulator
programs_files=$(dpkg-deb -c "$programs_deb")
simulator_files=$(dpkg-deb -c "$simulator_deb")
for f in usr/bin/voltscan usr/bin/voltstream; do
    [[ -f $root/$f && -x $root/$f ]] || fail "$f is missing or not executable"
    grep -q " \./$f$" <<<"$programs_files" || fail "$f is not in the voltview package"
done
for f in usr/share/man/man1/voltscan.1.gz usr/share/man/man1/voltstream.1.gz \
         usr/share/bash-completion/completions/voltscan usr/share/bash-completion/completions/voltstream; do
    grep -q " \./$f$" <<<"$programs_files" || fail "$f is not in the voltview package"
done
for f in usr/bin/voltscan-simulated usr/bin/voltstream-simulated; do
    [[ -f $root/$f && -x $root/$f ]] || fail "$f is missing or not executable"
    grep -q " \./$f$" <<<"$simulator_files" || fail "$f is not in the voltview-simulator package"
done
! grep -q kalvex <<<"$programs_files" || fail "the voltview package carries a device library"
[ -L "$libdir/libkalvex.so.1" ] || fail "usr/lib/voltview/simulator/libkalvex.so.1 is not the SONAME link"
[ -f "$libdir/libkalvex.so.1" ] || fail "usr/lib/voltview/simulator/libkalvex.so.1 points to no file"
[ "$(readelf -d "$libdir/libkalvex.so.1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')" = libkalvex.so.1 ] ||
    fail "the simulated library does not have the SONAME libkalvex.so.1"
strays=$(cd "$root" && find . -name 'libkalvex.so' -o -name 'libkalvex*' ! -path './usr/lib/voltview/simulator/*')
[ -z "$strays" ] || fail "device library files outside usr/lib/voltview/simulator, or a development link: $strays"
for f in usr/share/voltview/examples/default.ini usr/share/voltview/examples/example.cal \
    usr/share/doc/voltview-simulator/README.simulator.md usr/share/doc/voltview/copyright \
    usr/share/doc/voltview-simulator/copyright; do
    [ -s "$root/$f" ] || fail "$f is missing"
done
ok "files: the programs in voltview; the simulated libkalvex.so.1, its launchers, examples and README in voltview-simulator"

# Desktop integration: each file valid, and each naming the others as installed
apps=$root/usr/share/applications
metainfo=$root/usr/share/metainfo/io.voltview.Voltview.metainfo.xml
for program in voltscan voltstream; do
    id=io.voltview.${program^}
    desktop=$apps/$id.desktop
    [ -f "$desktop" ] || fail "usr/share/applications/$id.desktop is missing"
    desktop-file-validate "$desktop" || fail "desktop-file-validate $id.desktop"
    grep -qx "Exec=$program" "$desktop" || fail "$id.desktop does not start $program"
    [ -x "$root/usr/bin/$program" ] || fail "$id.desktop starts $program, which is not in usr/bin"
    icon=$(sed -n 's/^Icon=//p' "$desktop")
    [ -s "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] ||
        fail "$id.desktop names the icon '$icon', which is not installed"
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
        fail "the metainfo does not launch $id.desktop"
    ok "desktop-file-validate $id.desktop; its program, icon and launchable are installed"
done
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate --no-net"
ok "appstreamcli validate --no-net io.voltview.Voltview.metainfo.xml"

# How the programs find the library: by NEEDED name, with no RUNPATH or RPATH, so that a device library on
# the system's search path is the one they load; every symbol bound at load.
for program in voltscan voltstream; do
    dynamic=$(readelf -d "$root/usr/bin/$program")
    grep -q '(NEEDED).*\[libkalvex\.so\.1\]' <<<"$dynamic" || fail "$program does not need libkalvex.so.1"
    ! grep -qE '\((RUNPATH|RPATH)\)' <<<"$dynamic" || fail "$program carries a search path: $(grep PATH <<<"$dynamic")"
    grep -q 'BIND_NOW' <<<"$dynamic" || fail "$program is not bound at load"
    ok "$program: NEEDED libkalvex.so.1, no RUNPATH, BIND_NOW"
done
# With no device library on the system the programs do not start, rather than fall back to the simulated one.
if "$root/usr/bin/voltstream" --headless --duration 1 >"$tmp/nolib.log" 2>&1; then
    fail "voltstream started with no device library on the system"
fi
grep -q 'libkalvex.so.1: cannot open shared object file' "$tmp/nolib.log" || { cat "$tmp/nolib.log" >&2; fail "no loader message"; }
ok "with no device library on the system, voltstream does not start, and the loader says why"
# Another libkalvex.so.1 on the search path (here LD_LIBRARY_PATH stands for the system's) is the one loaded.
other=$tmp/other
mkdir -p "$other"
cp -L "$libdir/libkalvex.so.1" "$other/libkalvex.so.1"
LD_LIBRARY_PATH=$other KALVEX_SIM= "$root/usr/bin/voltstream" --headless --duration 30 >"$tmp/other.log" 2>&1 &
app=$!
running+=("$app")
deadline=$((SECONDS + 10))
loaded=
while [ -z "$loaded" ] && [ $SECONDS -lt $deadline ] && alive "$app"; do
    loaded=$(grep -m 1 -o '/[^ ]*libkalvex.*' "/proc/$app/maps" || true)
    sleep 0.1
done
stop "$app"
[[ $loaded == "$other"/libkalvex.so.1* ]] || fail "voltstream loaded '$loaded', not the library on the search path"
ok "voltstream loads the libkalvex.so.1 it finds on the search path"

# Each program through its launcher on its own X server, from the scratch root: its window is mapped, says
# that the device is simulated, and the simulated library of the package is the one loaded.
for program in voltscan voltstream; do
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
        3>"$tmp/$program.display" 2>"$tmp/$program.xvfb.log" &
    xvfb=$!
    running+=("$xvfb")
    deadline=$((SECONDS + 10))
    until [ -s "$tmp/$program.display" ] || [ $SECONDS -ge $deadline ]; do
        sleep 0.1
    done
    [ -s "$tmp/$program.display" ] || { cat "$tmp/$program.xvfb.log" >&2; fail "Xvfb did not start"; }
    display=":$(cat "$tmp/$program.display")"

    mkdir -m 700 "$tmp/$program.runtime"
    env -u WAYLAND_DISPLAY DISPLAY="$display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$tmp/$program.runtime" \
        "$root/usr/bin/$program-simulated" >"$tmp/$program.log" 2>&1 &
    app=$!
    running+=("$app")
    mapped=
    deadline=$((SECONDS + 15))
    while [ $SECONDS -lt $deadline ]; do
        if ! alive "$app"; then
            cat "$tmp/$program.log" >&2
            fail "$program exited before its window was mapped"
        fi
        if DISPLAY="$display" xdotool search --onlyvisible --name '^MainForm - simulated device$' >/dev/null 2>&1; then
            mapped=yes
            break
        fi
        sleep 0.1
    done
    if [ -z "$mapped" ]; then
        cat "$tmp/$program.log" >&2
        fail "$program mapped no window titled 'MainForm - simulated device' in 15 s"
    fi
    loaded=$(grep -m 1 -o '/[^ ]*libkalvex.*' "/proc/$app/maps" || true)
    [[ $loaded == "$libdir"/libkalvex.so.1* ]] || fail "$program loaded another device library: '$loaded'"
    stop "$app"
    stop "$xvfb"
    ok "$program-simulated mapped its window on $display, saying the device is simulated, with the package's library loaded"
done

echo "ci-check: both packages passed every check"
