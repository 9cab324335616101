#!/usr/bin/env bash
# VORN's one entry point for setting up, building, running and testing.
#
#   scripts/vorn.sh run     install what is missing, build, start the program
#   scripts/vorn.sh test    install what is missing, build, run every test (a second pass under
#                           AddressSanitizer + UndefinedBehaviorSanitizer when CI=true or --sanitize)
#   scripts/vorn.sh bench   build and run every benchmark
#   scripts/vorn.sh deps    only install what is missing
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${VORN_BUILD_DIR:-$ROOT/build}"
ASAN_BUILD_DIR="${VORN_ASAN_BUILD_DIR:-$ROOT/build-asan}"
JOBS="${VORN_JOBS:-$(nproc 2>/dev/null || echo 2)}"

# Debian 12 packages: toolchain, Qt 6, the libraries, the browser for the browser tests and the
# services the tests start (a display, a D-Bus session with a keyring).
PACKAGES=(
    build-essential cmake ninja-build pkg-config clang-format git dpkg-dev file
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
    libcurl4-openssl-dev libssl-dev openssl ca-certificates
    qtkeychain-qt6-dev libsecret-1-0
    libspdlog-dev libfmt-dev nlohmann-json3-dev libmodest-dev libzip-dev libcpp-httplib-dev
    chromium chromium-driver
    xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools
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
    cmake --build "$dir" -j "$JOBS"
}

# Runs the given command inside a private D-Bus session with an unlocked keyring and a virtual
# display, so tests touch neither the developer's keyring nor their screen.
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
    XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home/run" \
        bash -c 'mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"; exec "$@"' _ \
        dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" bash -c "$inner" _ "$@"
    local rc=$?
    rm -rf "$keyring_home"
    return $rc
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

case "${1:-}" in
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
                -DVORN_WARNINGS_AS_ERRORS=ON -DVORN_BUILD_BENCH=OFF
            log "tests under sanitizers"
            ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1" \
                run_tests "$ASAN_BUILD_DIR"
        fi
        ;;
    bench)
        install_deps
        configure_and_build "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release
        for b in "$BUILD_DIR"/bench/bench_*; do
            [ -x "$b" ] && with_services "$b"
        done
        ;;
    *)
        sed -n '2,9p' "$0" >&2
        exit 2
        ;;
esac
