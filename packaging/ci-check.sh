#!/usr/bin/env bash
# Builds the Debian package from a built build directory, unpacks it into a scratch root and checks it there:
# its control fields, its files, the desktop entries and AppStream metadata, how the programs find the device
# library, and that each program opens its window from the scratch root on the simulated default device.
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
for tool in cpack dpkg-deb dpkg-shlibdeps file readelf desktop-file-validate appstreamcli Xvfb xdotool; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
[ ${#missing[@]} -eq 0 ] || fail "missing tools: ${missing[*]}"

# The programs must find the library through their RUNPATH alone, and start on the default device.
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
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "cpack made ${#debs[@]} .deb files, not one"
deb=${debs[0]}
ok "cpack -G DEB built $(basename "$deb")"

package=$(dpkg-deb -f "$deb" Package)
section=$(dpkg-deb -f "$deb" Section)
depends=$(dpkg-deb -f "$deb" Depends)
[ "$package" = voltview ] || fail "package name is '$package', not voltview"
[ "$section" = science ] || fail "section is '$section', not science"
# Only dpkg-shlibdeps puts these here; the private library must not appear.
for dep in libc6 libqt6widgets6; do
    grep -qE "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends has no computed $dep: '$depends'"
done
[[ $depends != *kalvex* ]] || fail "Depends names the device library the package carries: '$depends'"
ok "control: Package voltview, Section science, Depends: $depends"

root=$tmp/root
dpkg-deb -x "$deb" "$root"
ok "unpacked into a scratch root"

# The files
libdir=$root/usr/lib/voltview
for f in usr/bin/voltscan usr/bin/voltstream; do
    [[ -f $root/$f && -x $root/$f ]] || fail "$f is missing or not executable"
done
[ -L "$libdir/libkalvex.so.1" ] || fail "usr/lib/voltview/libkalvex.so.1 is not the SONAME link"
[ -f "$libdir/libkalvex.so.1" ] || fail "usr/lib/voltview/libkalvex.so.1 points to no file"
[ "$(readelf -d "$libdir/libkalvex.so.1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')" = libkalvex.so.1 ] ||
    fail "usr/lib/voltview/libkalvex.so.1 does not have the SONAME libkalvex.so.1"
strays=$(cd "$root" && find . -name 'libkalvex.so' -o -name 'libkalvex*' ! -path './usr/lib/voltview/*')
[ -z "$strays" ] || fail "device library files outside usr/lib/voltview, or a development link: $strays"
for f in usr/share/voltview/examples/default.ini usr/share/voltview/examples/example.cal \
    usr/share/doc/voltview/README.simulator.md; do
    [ -s "$root/$f" ] || fail "$f is missing"
done
ok "files: both programs, libkalvex.so.1 in usr/lib/voltview without a development link, examples, README"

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

# How the programs find the library: by NEEDED name through an $ORIGIN RUNPATH, never a DT_RPATH, which
# LD_LIBRARY_PATH could not override.
for program in voltscan voltstream; do
    dynamic=$(readelf -d "$root/usr/bin/$program")
    grep -q '(NEEDED).*\[libkalvex\.so\.1\]' <<<"$dynamic" || fail "$program does not need libkalvex.so.1"
    runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p' <<<"$dynamic")
    [[ $runpath == *"\$ORIGIN"* ]] || fail "$program has no RUNPATH with \$ORIGIN: '$runpath'"
    ! grep -q '(RPATH)' <<<"$dynamic" || fail "$program has a DT_RPATH"
    ok "$program: NEEDED libkalvex.so.1, RUNPATH $runpath"
done

# Each program on its own X server, from the scratch root: its window is mapped and it loaded the
# package's library.
for program in voltscan voltstream; do
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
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
        "$root/usr/bin/$program" >"$tmp/$program.log" 2>&1 &
    app=$!
    running+=("$app")
    mapped=
    deadline=$((SECONDS + 15))
    while [ $SECONDS -lt $deadline ]; do
        if ! alive "$app"; then
            cat "$tmp/$program.log" >&2
            fail "$program exited before its window was mapped"
        fi
        if DISPLAY="$display" xdotool search --onlyvisible --name '^MainForm$' >/dev/null 2>&1; then
            mapped=yes
            break
        fi
        sleep 0.1
    done
    if [ -z "$mapped" ]; then
        cat "$tmp/$program.log" >&2
        fail "$program mapped no window in 15 s"
    fi
    loaded=$(grep -m 1 -o '/[^ ]*libkalvex.*' "/proc/$app/maps" || true)
    [[ $loaded == "$libdir"/libkalvex.so.1* ]] || fail "$program loaded another device library: '$loaded'"
    stop "$app"
    stop "$xvfb"
    ok "$program mapped its window on $display, with the package's libkalvex.so.1 loaded"
done

echo "ci-check: $(basename "$deb") passed every check"
