#!/usr/bin/env bash
# VORN for Windows, made on this Debian machine: cross-built with MinGW-w64 against the dependency
# prefix of scripts/windows_deps.sh, tested and tried under Wine on a virtual display.
#
#   scripts/windows.sh build     configure and build build-windows/ (vorn.exe and the test programs)
#   scripts/windows.sh test      build, then run the test programs under Wine (CTest)
#   scripts/windows.sh ctest [ARGS]  run CTest in the built tree under Wine, e.g. -R platform/
#   scripts/windows.sh package   build, make the portable folder, its zip and the installer, then try the
#                                installer as a seller would: install silently, start, capture, uninstall
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${VORN_WINDOWS_BUILD_DIR:-$ROOT/build-windows}"
JOBS="${VORN_JOBS:-$(nproc 2>/dev/null || echo 2)}"
MINGW=x86_64-w64-mingw32

log() { printf '\n== %s\n' "$*" >&2; }

windows_prefix() {
    "$ROOT/scripts/windows_deps.sh" prefix
}

# The folders whose DLLs a Windows program of this build loads: the prefix's and the MinGW runtime's.
runtime_dll_dirs() {
    local prefix="$1"
    echo "$prefix/bin"
    dirname "$($MINGW-g++-posix -print-file-name=libstdc++-6.dll)"
    dirname "$($MINGW-g++-posix -print-file-name=libwinpthread-1.dll)"
    echo "/usr/$MINGW/lib"
}

# A Wine of the build's own (its registry, its C: drive), made once: no Mono or Gecko prompts, and
# the Korean fonts Windows programs ask for by name drawn with the machine's Noto Sans CJK KR. Windows'
# own interface fonts (Segoe UI, MS Shell Dlg) are left to Wine, which finds the Korean glyphs through
# fontconfig, as a Korean Windows finds them in Malgun Gothic.
setup_wine() {
    export WINEPREFIX="${VORN_WINEPREFIX:-$BUILD/wine}"
    export WINEDEBUG="${WINEDEBUG:--all}"
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    if [ ! -f "$WINEPREFIX/.vorn-ready-2" ]; then
        log "Wine prefix: $WINEPREFIX"
        wineboot -i >/dev/null 2>&1 || true
        local font
        for font in "Malgun Gothic" "맑은 고딕" "Gulim" "굴림" "Dotum" "돋움"; do
            wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /d "Noto Sans CJK KR" /f >/dev/null 2>&1
        done
        for font in "Segoe UI" "MS Shell Dlg" "MS Shell Dlg 2"; do
            wine reg delete 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /f >/dev/null 2>&1 || true
        done
        wineserver -w
        touch "$WINEPREFIX/.vorn-ready-2"
    fi
}

# Z:\ is Wine's drive of the machine's root folder.
windows_path() {
    printf 'Z:%s' "${1//\//\\}"
}

build_windows() {
    local prefix
    prefix="$(windows_prefix)" || {
        echo "build the Windows dependency prefix first: scripts/vorn.sh windows-deps" >&2
        return 1
    }
    export VORN_WINDOWS_PREFIX="$prefix"
    log "configure $BUILD (prefix $prefix)"
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/mingw-w64-x86_64.cmake" \
        -DVORN_WINDOWS_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
        -DVORN_WARNINGS_AS_ERRORS=ON -DVORN_FETCH_MODEST=OFF -DVORN_BUILD_BENCH=OFF >/dev/null
    log "build"
    command -v ccache >/dev/null && ccache --zero-stats >/dev/null
    cmake --build "$BUILD" -j "$JOBS" "$@"
}

# The environment every Windows program of the build runs in under Wine: its DLLs on the path. (Qt's
# plugins are found in the prefix Qt was built for; Wine would pass no QT_ variable anyway.)
wine_environment() {
    local prefix="$1" dirs=() d
    while read -r d; do dirs+=("$(windows_path "$d")"); done < <(runtime_dll_dirs "$prefix")
    export WINEPATH="$(IFS=';'; echo "${dirs[*]}")"
}

# Runs the given command on a virtual display, with a Wine server and Wine's services kept up for the
# whole of it (each program would otherwise start and stop its own), started apart from the command's
# output so that none of them holds it open.
with_wine_display() {
    local inner='wineserver -p; wine wineboot </dev/null >/dev/null 2>&1; rc=0; "$@" || rc=$?; wineserver -k 2>/dev/null || true; exit $rc'
    xvfb-run -a -s "-screen 0 1600x1000x24" bash -c "$inner" _ "$@"
}

run_windows_tests() {
    local prefix
    prefix="$(windows_prefix)"
    setup_wine
    wine_environment "$prefix"
    log "tests under Wine ($(wine --version))"
    local started=$SECONDS rc=0
    with_wine_display ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 600 "$@" || rc=$?
    log "tests under Wine took $((SECONDS - started)) s"
    return $rc
}

# Copies the DLLs the given programs and libraries import, and theirs in turn, from the build's DLL
# folders into `dest`; the system's own DLLs are not found there and stay out.
deploy_dlls() {
    local dest="$1" prefix="$2"; shift 2
    local dirs=() queue=("$@") seen=" " file name dir found
    mapfile -t dirs < <(runtime_dll_dirs "$prefix")
    while [ ${#queue[@]} -gt 0 ]; do
        file="${queue[0]}"
        queue=("${queue[@]:1}")
        while read -r name; do
            case "$seen" in *" ${name,,} "*) continue ;; esac
            seen+="${name,,} "
            found=""
            for dir in "${dirs[@]}"; do
                found="$(find "$dir" -maxdepth 1 -iname "$name" -print -quit 2>/dev/null)"
                [ -n "$found" ] && break
            done
            [ -n "$found" ] || continue
            cp "$found" "$dest/"
            queue+=("$dest/$(basename "$found")")
        done < <($MINGW-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
    done
}

# The portable folder: vorn.exe with its resources as installed, Qt's plugins in the folders Qt looks
# for beside the program, and every DLL they load.
make_stage() {
    local prefix="$1" stage="$2"
    rm -rf "$stage"
    cmake --install "$BUILD" --prefix "$stage" >/dev/null
    local plugins=(platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qico.dll
                   imageformats/qjpeg.dll imageformats/qgif.dll)
    local plugin
    for plugin in "${plugins[@]}"; do
        mkdir -p "$stage/$(dirname "$plugin")"
        cp "$prefix/plugins/$plugin" "$stage/$plugin"
    done
    deploy_dlls "$stage" "$prefix" "$stage/vorn.exe" "${plugins[@]/#/$stage/}"
    $MINGW-strip --strip-unneeded "$stage"/*.dll "$stage"/*/*.dll "$stage/vorn.exe"
}

# An NSIS include that removes exactly the files and folders of the stage, deepest first.
remove_list() {
    local stage="$1" out="$2" path
    : >"$out"
    while read -r path; do
        printf 'Delete "$INSTDIR\\%s"\n' "${path//\//\\}" >>"$out"
    done < <(cd "$stage" && find . -type f | sed 's|^\./||' | sort)
    while read -r path; do
        printf 'RMDir "$INSTDIR\\%s"\n' "${path//\//\\}" >>"$out"
    done < <(cd "$stage" && find . -mindepth 1 -type d | sed 's|^\./||' | sort -r)
}

package_windows() {
    local prefix version out stage
    prefix="$(windows_prefix)"
    version="$(sed -n 's/^project(VORN VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
    out="$BUILD/packages"
    stage="$out/VORN"
    log "portable folder $stage"
    mkdir -p "$out"
    make_stage "$prefix" "$stage"
    rm -f "$out/VORN-$version-windows-x64.zip"
    (cd "$out" && zip -qr9 "VORN-$version-windows-x64.zip" VORN)
    log "installer"
    remove_list "$stage" "$out/remove-list.nsh"
    makensis -V2 -INPUTCHARSET UTF8 -DSTAGE="$stage" -DVERSION="$version" \
        -DOUTFILE="$out/VORN-$version-setup.exe" -DICON="$ROOT/assets/icon.ico" \
        -DREMOVE_LIST="$out/remove-list.nsh" "$ROOT/packaging/windows/vorn.nsi"
    log "$(du -h "$out/VORN-$version-setup.exe" | cut -f1) $out/VORN-$version-setup.exe"
    log "$(du -h "$out/VORN-$version-windows-x64.zip" | cut -f1) $out/VORN-$version-windows-x64.zip"
    SETUP="$out/VORN-$version-setup.exe"
}

# The installer as a seller meets it, in a Wine of its own on a virtual display: a silent install, the
# installed VORN started (a stand-in answers for Chrome, which Wine does not have) and its window
# captured, closed as the seller closes it, then a silent uninstall that must leave nothing behind.
try_installer() {
    local setup="$1"
    export VORN_WINEPREFIX="$BUILD/wine-trial"
    rm -rf "$VORN_WINEPREFIX"
    setup_wine
    # No Wine server kept up here: the trial waits for the installer and the uninstaller, which starts
    # a copy of itself and leaves, by waiting for the server to end with its last program.
    xvfb-run -a -s "-screen 0 1600x1000x24" "$0" _trial "$setup"
}

trial() {
    local setup="$1" user local_app install rc=0
    setup_wine
    user="$(whoami)"
    local_app="$WINEPREFIX/drive_c/users/$user/AppData/Local"
    install="$local_app/Programs/VORN"
    mkdir -p "$local_app/Google/Chrome/Application"
    cp "$BUILD/tests/vorn_fake_driver.exe" "$local_app/Google/Chrome/Application/chrome.exe"

    log "silent install"
    wine "$setup" /S
    wineserver -w
    [ -f "$install/vorn.exe" ] || { echo "the installer put no vorn.exe in $install" >&2; return 1; }
    [ -f "$WINEPREFIX/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/VORN/VORN.lnk" ] ||
        { echo "the installer made no Start-menu entry" >&2; return 1; }

    log "the installed VORN, started"
    local shot="$BUILD/packages/installed-vorn.png"
    wine "$install/vorn.exe" &
    local vorn=$! waited=0
    # The window's title is the program's; wait for it rather than for a fixed time.
    until xwininfo -root -tree 2>/dev/null | grep -q '"VORN'; do
        sleep 1
        waited=$((waited + 1))
        [ $waited -lt 60 ] || { echo "the installed VORN showed no window in 60 s" >&2; break; }
    done
    sleep 5
    import -window root "$shot" 2>/dev/null || true
    log "window captured: $shot"
    # Closed as a seller closes it: Alt+F4 on its window, which Wine turns into the window's own close
    # (taskkill's close message would go to every top-level window of the program, its hidden tray
    # window among them).
    local window
    window="$(xdotool search --name '^VORN' | head -n 1)"
    if [ -n "$window" ]; then
        xdotool windowfocus --sync "$window"
        xdotool key --window "$window" alt+F4
    fi
    waited=0
    while kill -0 $vorn 2>/dev/null && [ $waited -lt 30 ]; do sleep 1; waited=$((waited + 1)); done
    if kill -0 $vorn 2>/dev/null; then
        echo "the installed VORN did not close" >&2
        rc=1
        wine taskkill /F /IM vorn.exe >/dev/null 2>&1 || true
    fi
    wait $vorn 2>/dev/null || true
    local session_log
    session_log="$(ls "$WINEPREFIX/drive_c/users/$user/AppData/Roaming/VORN/logs/"session_*.txt 2>/dev/null | head -n 1)"
    if [ -z "$session_log" ]; then
        echo "the installed VORN left no log of its start" >&2
        rc=1
    fi

    log "silent uninstall"
    wine "$install/uninstall.exe" /S
    wineserver -w
    sleep 2
    wineserver -w
    local left
    # What is gone cannot be listed: find's complaint is the answer hoped for.
    left="$( (find "$install" 2>/dev/null; find "$WINEPREFIX/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/VORN" 2>/dev/null) | head || true)"
    if [ -n "$left" ]; then
        echo "the uninstaller left behind: $left" >&2
        rc=1
    fi
    if wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VORN' >/dev/null 2>&1; then
        echo "the uninstaller left its registry entry" >&2
        rc=1
    fi
    [ $rc -eq 0 ] && log "installed, started, closed and removed cleanly"
    return $rc
}

case "${1:-}" in
    build)
        shift
        build_windows "$@"
        ;;
    test)
        shift
        build_windows
        run_windows_tests "$@"
        ;;
    ctest)
        shift
        run_windows_tests "$@"
        ;;
    _trial)
        trial "$2"
        ;;
    package)
        build_windows
        package_windows
        try_installer "$SETUP"
        ;;
    *)
        sed -n '2,10p' "$0" >&2
        exit 2
        ;;
esac
