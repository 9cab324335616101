#!/usr/bin/env bash
# VORN's one entry point for setting up, building, running and testing.
#
#   scripts/vorn.sh run     install what is missing, build, start the program
#   scripts/vorn.sh test    install what is missing, build, run every test (a second pass under
#                           AddressSanitizer + UndefinedBehaviorSanitizer when CI=true or --sanitize)
#   scripts/vorn.sh demo    install what is missing, build, start the local marketplace with its demo
#                           shop and VORN on it, with a demo data folder and a throw-away keyring
#   scripts/vorn.sh bench   build and run every benchmark (all of them, even after a failure)
#   scripts/vorn.sh ctest [ARGS]  run ctest in the built tree inside the tests' services (display,
#                           D-Bus session with a keyring), e.g. scripts/vorn.sh ctest -L browser
#   scripts/vorn.sh deps    only install what is missing
#   scripts/vorn.sh windows-deps  build the Windows libraries from Debian's sources (once; cached)
#   scripts/vorn.sh test-windows  cross-build VORN and its tests for Windows, run the tests under Wine
#   scripts/vorn.sh windows       cross-build, make the portable zip and the installer, try the installer
#                           under Wine (install, start, close, uninstall)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${VORN_BUILD_DIR:-$ROOT/build}"
ASAN_BUILD_DIR="${VORN_ASAN_BUILD_DIR:-$ROOT/build-asan}"
JOBS="${VORN_JOBS:-$(nproc 2>/dev/null || echo 2)}"

# Debian 12 packages: toolchain, Qt 6, the libraries, the browser for the browser tests and the
# services the tests start (a display, a D-Bus session with a keyring; xdotool answers the keyring's
# own prompt as a seller would).
PACKAGES=(
    build-essential cmake ninja-build ccache lld pkg-config clang-format git dpkg-dev file g++-mingw-w64-x86-64-posix
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-translations-l10n libgl-dev libfontconfig-dev
    libcurl4-openssl-dev libssl-dev openssl ca-certificates
    qtkeychain-qt6-dev libsecret-1-0
    libspdlog-dev libfmt-dev nlohmann-json3-dev libmodest-dev libzip-dev libcpp-httplib-dev
    chromium chromium-driver
    xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools curl
    xdotool
    fonts-noto-cjk
)

log() { printf '\n== %s\n' "$*" >&2; }

install_deps() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    log "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure_and_build() {
    local dir="$1"; shift
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@"
    build "$dir"
}

# Builds the given targets (all by default) of a configured tree and says how much of the build the
# compiler cache served.
build() {
    local dir="$1"; shift
    local targets=()
    [ $# -eq 0 ] || targets=(--target "$@")
    command -v ccache >/dev/null && ccache --zero-stats >/dev/null
    cmake --build "$dir" -j "$JOBS" "${targets[@]}"
    command -v ccache >/dev/null && cache_hit_rate
    return 0
}

cache_hit_rate() {
    ccache --print-stats | awk -F'\t' '
        $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hits += $2 }
        $1 == "cache_miss" { misses += $2 }
        END {
            total = hits + misses
            if (total == 0) { print "compiler cache: nothing compiled"; exit }
            printf "compiler cache: %d of %d compilations served (%.1f%% hit rate)\n", hits, total, 100 * hits / total
        }' >&2
}

# Runs the given command inside a private D-Bus session with an unlocked keyring and a virtual
# display, so tests touch neither the developer's keyring nor their screen. With VORN_OWN_DISPLAY=1
# and a display at hand (DISPLAY or WAYLAND_DISPLAY), the command shows on that display instead.
with_services() {
    local inner
    inner=$(cat <<'INNER'
set -euo pipefail
# A fresh login keyring, created and unlocked with a throw-away password, in this private session.
# The daemon leaves with the session bus.
eval "$(printf 'vorn-test-keyring' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL 2>/dev/null || true
"$@"
INNER
)
    local keyring_home
    keyring_home="$(mktemp -d)"
    local display=(xvfb-run -a -s "-screen 0 1920x1080x24")
    if [ "${VORN_OWN_DISPLAY:-}" = 1 ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        display=()
    fi
    local rc=0
    XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home/run" \
        bash -c 'mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"; exec "$@"' _ \
        dbus-run-session -- "${display[@]}" bash -c "$inner" _ "$@" || rc=$?
    rm -rf "$keyring_home"
    return $rc
}

# The demo's data folder lives here (HOME of the demo run); kept between runs so the queue persists.
DEMO_HOME="${VORN_DEMO_HOME:-$BUILD_DIR/demo-home}"
# Tried first so that picture addresses, and so the pictures cached under them, stay the same from
# one demo run to the next; any free port when it is taken.
DEMO_PORT="${VORN_DEMO_PORT:-47813}"

# Starts the local marketplace with its demo shop, its standard input tied to SHOP_FD so that it
# exits as soon as this script closes it or ends. Sets SHOP_PID, SHOP_FD and SHOP_ORIGIN.
start_demo_shop() {
    local work="$1" port
    for port in "$DEMO_PORT" 0; do
        rm -f "$work/shop-in" "$work/shop-out"
        mkfifo "$work/shop-in"
        "$BUILD_DIR/bin/vorn_marketplace" --watch-stdin --port="$port" <"$work/shop-in" >"$work/shop-out" &
        SHOP_PID=$!
        exec {SHOP_FD}>"$work/shop-in"
        local listening="" _
        for _ in $(seq 100); do
            listening="$(sed -n 's/^listening \(127\.0\.0\.1:[0-9]*\)$/\1/p' "$work/shop-out")"
            [ -n "$listening" ] && break
            kill -0 "$SHOP_PID" 2>/dev/null || break
            sleep 0.1
        done
        if [ -n "$listening" ]; then
            SHOP_ORIGIN="http://$listening"
            return 0
        fi
        exec {SHOP_FD}>&-
        wait "$SHOP_PID" 2>/dev/null || true
    done
    echo "the local marketplace did not start" >&2
    return 1
}

stop_demo_shop() {
    if [ -n "${SHOP_FD:-}" ]; then
        exec {SHOP_FD}>&-
        SHOP_FD=""
        wait "$SHOP_PID" 2>/dev/null || true
    fi
}

# VORN fetches pictures only over https, and the local marketplace speaks plain http: its pictures
# go straight into the demo's thumbnail cache, under the name VORN looks for (SHA-1 of the address).
fill_demo_thumbnails() {
    local cache="$DEMO_HOME/.vorn/cache/thumbnails" url file
    mkdir -p "$cache"
    curl -fsS "$SHOP_ORIGIN/" | grep -o "$SHOP_ORIGIN/images/[A-Za-z0-9_./-]*\.png" | sort -u |
        while read -r url; do
            file="$cache/$(printf '%s' "$url" | sha1sum | cut -c1-40).png"
            [ -s "$file" ] && continue
            curl -fsS -o "$file.part" "$url" && mv "$file.part" "$file"
        done
}

run_demo() {
    mkdir -p "$DEMO_HOME"
    local rc=0
    DEMO_WORK="$(mktemp -d)"
    trap 'stop_demo_shop; rm -rf "$DEMO_WORK"' EXIT
    start_demo_shop "$DEMO_WORK"
    log "local marketplace: $SHOP_ORIGIN (demo account demo@vorn.test / demo-pass-1234)"
    fill_demo_thumbnails

    # The demo's own HOME hides the ways to the user's display: name them outright.
    if [ -n "${DISPLAY:-}" ] && [ -z "${XAUTHORITY:-}" ] && [ -f "$HOME/.Xauthority" ]; then
        export XAUTHORITY="$HOME/.Xauthority"
    fi
    if [ -n "${WAYLAND_DISPLAY:-}" ] && [ "${WAYLAND_DISPLAY#/}" = "$WAYLAND_DISPLAY" ]; then
        export WAYLAND_DISPLAY="${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$WAYLAND_DISPLAY"
    fi
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        log "no display (neither DISPLAY nor WAYLAND_DISPLAY is set): VORN runs on a virtual display (xvfb-run), its window cannot be seen"
    fi
    log "VORN, data folder $DEMO_HOME/.vorn"
    HOME="$DEMO_HOME" KREAM_SITE_ORIGIN="$SHOP_ORIGIN" VORN_OWN_DISPLAY=1 \
        with_services "$BUILD_DIR/bin/vorn" {SHOP_FD}>&- || rc=$?
    log "VORN ended (status $rc); its log: $(ls -t "$DEMO_HOME"/.vorn/logs/session_*.txt 2>/dev/null | head -n 1)"
    return $rc
}

# Runs every benchmark given, inside the services, and fails at the end if any of them failed.
run_benches() {
    local failed=() b rc
    for b in "$@"; do
        log "$(basename "$b")"
        rc=0
        timeout "${VORN_BENCH_TIMEOUT:-1800}" "$b" || rc=$?
        [ $rc -eq 0 ] || failed+=("$(basename "$b") (status $rc)")
    done
    if [ ${#failed[@]} -gt 0 ]; then
        echo "benchmarks failed: ${failed[*]}" >&2
        return 1
    fi
}

run_tests() {
    local dir="$1"
    with_services ctest --test-dir "$dir" --output-on-failure -j "$JOBS" --timeout 900
}

# Makes the Debian package, installs it on this machine, starts the installed program once on the
# offscreen platform (it closes its own window) and removes the package again.
package_and_smoke_run() {
    local dir="$1" sudo="" home deb
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    (cd "$dir" && cpack -G DEB)
    deb="$(ls -t "$dir"/vorn_*.deb | head -n 1)"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$deb"
    home="$(mktemp -d)"
    local rc=0
    HOME="$home" QT_QPA_PLATFORM=offscreen VORN_SMOKE_RUN=1 timeout 60 /usr/bin/vorn || rc=$?
    if [ $rc -eq 0 ] && ! grep -q "Smoke run" "$home"/.vorn/logs/session_*.txt; then
        echo "the installed program left no log of its start-up" >&2
        rc=1
    fi
    rm -rf "$home"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq vorn >/dev/null
    [ $rc -eq 0 ] || { echo "smoke run of the installed package failed ($rc)" >&2; return 1; }
    log "installed package started and closed cleanly: $(basename "$deb")"
}

# The Windows build, its tests under Wine and its installer, when this machine has built the Windows
# libraries before (scripts/vorn.sh windows-deps, over an hour): otherwise it says so and goes on.
windows_pass() {
    if ! "$ROOT/scripts/windows_deps.sh" prefix >/dev/null 2>&1; then
        log "Windows pass skipped: this machine has no Windows dependency prefix (scripts/vorn.sh windows-deps builds it once)"
        return 0
    fi
    log "Windows: cross-build, tests under Wine"
    "$ROOT/scripts/windows.sh" test
    log "Windows: portable zip, installer, the installer tried under Wine"
    "$ROOT/scripts/windows.sh" package
}

case "${1:-}" in
    windows-deps)
        "$ROOT/scripts/windows_deps.sh" build
        ;;
    test-windows)
        "$ROOT/scripts/windows.sh" test
        ;;
    windows)
        "$ROOT/scripts/windows.sh" package
        ;;
    deps)
        install_deps
        ;;
    run)
        install_deps
        configure_and_build "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCH=OFF
        exec "$BUILD_DIR/bin/vorn"
        ;;
    test)
        shift
        install_deps
        sanitize=0
        if [ "${CI:-}" = "true" ] || [ "${1:-}" = "--sanitize" ]; then sanitize=1; fi
        log "build"
        configure_and_build "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_WARNINGS_AS_ERRORS=ON
        log "tests"
        run_tests "$BUILD_DIR"
        log "Debian package: build, install, smoke run"
        package_and_smoke_run "$BUILD_DIR"
        if [ $sanitize -eq 1 ]; then
            log "build under AddressSanitizer + UndefinedBehaviorSanitizer"
            configure_and_build "$ASAN_BUILD_DIR" -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON \
                -DVORN_WARNINGS_AS_ERRORS=ON -DVORN_BUILD_BENCH=OFF -DVORN_BROWSER_TESTS_ONE_AT_A_TIME=ON
            log "tests under sanitizers"
            ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1" \
                run_tests "$ASAN_BUILD_DIR"
        fi
        windows_pass
        ;;
    demo)
        install_deps
        log "build"
        # The marketplace is one of the test programs: tests on, but only the two programs built.
        cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_BUILD_TESTS=ON
        build "$BUILD_DIR" vorn vorn_marketplace
        run_demo
        ;;
    bench)
        install_deps
        log "build"
        benches=()
        for source in "$ROOT"/bench/bench_*.cpp; do
            benches+=("$(basename "$source" .cpp)")
        done
        # The build type of the tests: the same objects serve both, and GCC 12 at -O3 warns falsely
        # (-Wrestrict) in the standard library, which a tree configured by "test" treats as an error.
        cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_BUILD_TESTS=ON \
            -DVORN_BUILD_BENCH=ON
        build "$BUILD_DIR" vorn_marketplace "${benches[@]}"
        with_services "$0" _run-benches "${benches[@]/#/$BUILD_DIR/bench/}"
        ;;
    ctest)
        shift
        with_services ctest --test-dir "$BUILD_DIR" --output-on-failure "$@"
        ;;
    _run-benches)
        shift
        run_benches "$@"
        ;;
    *)
        sed -n '2,17p' "$0" >&2
        exit 2
        ;;
esac
