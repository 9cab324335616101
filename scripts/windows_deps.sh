#!/usr/bin/env bash
# Builds the libraries VORN's Windows build links, for x86_64 Windows with Debian's MinGW-w64, from
# Debian's own source packages, into a prefix kept in the machine's cache:
#
#   scripts/windows_deps.sh build    build what is missing (prints where the prefix is and the time taken)
#   scripts/windows_deps.sh prefix   print the prefix if it is complete, fail otherwise
#
# The prefix is named after the versions of the sources and of the compiler and after the recipe
# below (WINDOWS_DEPS_RECIPE): a new Debian version or a changed recipe builds a new prefix. Each
# library is built once; a failed build starts again from that library.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${VORN_JOBS:-$(nproc 2>/dev/null || echo 2)}"
CACHE_ROOT="${VORN_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vorn/windows-deps}"
TOOLCHAIN="$ROOT/cmake/toolchains/mingw-w64-x86_64.cmake"
MINGW=x86_64-w64-mingw32
# Raised whenever a library's build options below change.
WINDOWS_DEPS_RECIPE=1

# Source packages in build order. OpenSSL and cpp-httplib are for the tests' local HTTPS servers only:
# the program itself speaks TLS through Windows' own Schannel (libcurl).
SOURCES=(qt6-base curl libzip modest fmtlib spdlog nlohmann-json3 openssl cpp-httplib)
# Packages that may be built from their upstream tarball alone: Modest's Debian part is its packaging
# the archive here has lost it; its upstream tarball is the commit Debian 12 builds (2540a03).
UPSTREAM_ONLY_ALLOWED=(modest)
# The host packages: the cross compiler and its zlib, Qt's build tools (moc, rcc, uic of the same Qt
# version), the tools that fetch and unpack source packages, Wine to run the programs, NSIS to pack.
HOST_PACKAGES=(
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev cmake ninja-build ccache perl python3
    qt6-base-dev qt6-base-dev-tools wine wine64 nsis zip xvfb xauth
    x11-apps x11-utils xdotool imagemagick fonts-noto-cjk
)

log() { printf '\n== %s\n' "$*" >&2; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_host_packages() {
    local missing=() p
    for p in "${HOST_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    log "installing: ${missing[*]}"
    as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Source packages need deb-src entries. Where the machine has none, they are derived from its own
# binary entries (the same addresses, suites, components and keys), so no archive is named here.
ensure_source_entries() {
    if apt-get source --print-uris qt6-base >/dev/null 2>&1; then
        return 0
    fi
    local list=/etc/apt/sources.list.d/vorn-deb-src.sources tmp
    tmp="$(mktemp)"
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        # deb822: every stanza whose Types include deb, with deb-src instead.
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             {
                 n = split($0, lines, "\n"); binary = 0; out = ""
                 for (i = 1; i <= n; i++) {
                     if (lines[i] ~ /^Types:/) {
                         if (lines[i] ~ /(^|[ \t])deb([ \t]|$)/ && lines[i] !~ /deb-src/) binary = 1
                         lines[i] = "Types: deb-src"
                     }
                     if (lines[i] ~ /^Enabled:[ \t]*no/) binary = 0
                     out = out lines[i] "\n"
                 }
                 if (binary) printf "%s\n", out
             }' "$f" >>"$tmp"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$tmp"
    done
    if [ ! -s "$tmp" ]; then
        rm -f "$tmp"
        echo "no apt entries to derive source entries from" >&2
        return 1
    fi
    case "$(head -c 8 "$tmp")" in
        deb-src*) list=/etc/apt/sources.list.d/vorn-deb-src.list ;;
    esac
    log "adding source entries: $list"
    as_root install -m 644 "$tmp" "$list"
    rm -f "$tmp"
    as_root apt-get update -qq
}

# The versions of a source package that the apt entries offer, newest first.
source_versions() {
    apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -V -r | uniq
}

# The newest one names the prefix.
source_version() {
    source_versions "$1" | head -n 1
}

declare -A VERSION
read_versions() {
    local s
    for s in "${SOURCES[@]}"; do
        VERSION[$s]="$(source_version "$s")"
        [ -n "${VERSION[$s]}" ] || { echo "no source package $s" >&2; return 1; }
    done
}

cache_key() {
    {
        local s
        for s in "${SOURCES[@]}"; do echo "$s=${VERSION[$s]}"; done
        echo "gcc=$($MINGW-g++-posix -dumpfullversion)"
        echo "zlib=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)"
        echo "recipe=$WINDOWS_DEPS_RECIPE"
    } | sha256sum | cut -c1-16
}

# Fetches and unpacks a source package at the pinned version; prints its folder.
fetch_source() {
    local name="$1" work="$2"
    mkdir -p "$work/src"
    local dir
    if [ ! -f "$work/src/.$name.dir" ]; then
        # The newest version first; the archive has been seen to list a security update whose files
        # it does not serve, and then the version before it is taken (SOURCES.txt names what was built).
        local version fetched=""
        for version in $(source_versions "$name"); do
            if (cd "$work/src" && apt-get source -qq --only-source "$name=$version" >/dev/null 2>&1); then
                fetched="$version"
                break
            fi
        done
        if [ -n "$fetched" ]; then
            echo "$fetched" >"$work/src/.$name.version"
        else
            unpack_upstream_only "$name" "$work/src"
            echo "${VERSION[$name]} (upstream tarball only)" >"$work/src/.$name.version"
        fi
        dir="$(find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "$name-*" | head -n 1)"
        [ -n "$dir" ] || { echo "unpacked source of $name not found" >&2; return 1; }
        echo "$dir" >"$work/src/.$name.dir"
    fi
    cat "$work/src/.$name.dir"
}

# The archive has been seen to lose a package's small Debian part (its .debian.tar.xz) while keeping
# the upstream source. Then the upstream tarball alone is unpacked, once its checksum matches the one
# the package's .dsc gives, for the packages named in UPSTREAM_ONLY_ALLOWED only.
unpack_upstream_only() {
    local name="$1" src="$2" dsc orig sum
    dsc="$(ls "$src/${name}_"*.dsc 2>/dev/null | head -n 1)"
    orig="$(ls "$src/${name}_"*.orig.tar.* 2>/dev/null | head -n 1)"
    [ -n "$dsc" ] && [ -n "$orig" ] || { echo "no source of $name could be fetched" >&2; return 1; }
    sum="$(sha256sum "$orig" | cut -d' ' -f1)"
    grep -q "^ $sum [0-9]* $(basename "$orig")\$" "$dsc" ||
        { echo "$(basename "$orig") does not match $(basename "$dsc")" >&2; return 1; }
    if [[ " ${UPSTREAM_ONLY_ALLOWED[*]} " != *" $name "* ]]; then
        echo "the Debian part of $name is missing and may carry patches: not built without it" >&2
        return 1
    fi
    log "$name: Debian's packaging part is not available; building its checked upstream source"
    local upstream="${VERSION[$name]#*:}"
    mkdir -p "$src/$name-${upstream%-*}"
    tar -xf "$orig" -C "$src/$name-${upstream%-*}" --strip-components=1
}

# Configures, builds and installs a CMake project into the prefix; its output is kept in the build
# folder and the end of it shown when a step fails.
cmake_cross() {
    local src="$1" bld="$2"; shift 2
    mkdir -p "$bld"
    { cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DVORN_WINDOWS_PREFIX="$PREFIX" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_PREFIX_PATH="$PREFIX" \
        -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" &&
        cmake --build "$bld" -j "$JOBS" && cmake --install "$bld"; } >"$bld/vorn-build.log" 2>&1 ||
        { tail -n 40 "$bld/vorn-build.log" >&2; return 1; }
}

build_qt6_base() {
    local src="$1" bld="$WORK/build/qt6-base"
    # Only what VORN uses: Core, Gui, Widgets, Test, the windows and offscreen platforms, the
    # Windows styles, PNG/JPEG/GIF/ICO pictures, Schannel for TLS. Tablet support is off: Debian's
    # source has no wintab headers (src/3rdparty/wintab), and VORN takes no pen input.
    rm -rf "$bld"
    mkdir -p "$bld"
    (cd "$bld" && "$src/configure" -prefix "$PREFIX" -release -shared -qt-host-path /usr \
        -nomake examples -nomake tests -nomake benchmarks \
        -no-opengl -no-dbus -no-icu -no-glib -no-openssl -schannel -no-zstd \
        -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz \
        -no-feature-sql -no-feature-network -no-feature-xml -no-feature-concurrent \
        -no-feature-printsupport -no-feature-tabletevent -no-feature-vulkan \
        -- -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >configure.log 2>&1) ||
        { tail -n 40 "$bld/configure.log" >&2; return 1; }
    (cd "$bld" && cmake --build . -j "$JOBS" >build.log 2>&1) || { tail -n 40 "$bld/build.log" >&2; return 1; }
    (cd "$bld" && cmake --install . >install.log 2>&1) || { tail -n 20 "$bld/install.log" >&2; return 1; }
}

build_curl() {
    cmake_cross "$1" "$WORK/build/curl" -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
        -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF \
        -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DCURL_DISABLE_LDAP=ON \
        -DENABLE_UNICODE=ON
}

build_libzip() {
    cmake_cross "$1" "$WORK/build/libzip" -DBUILD_SHARED_LIBS=ON -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
        -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
        -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_WINDOWS_CRYPTO=ON
}

build_modest() {
    # Without Modest's own threads (POSIX threads): VORN parses on its own threads, and links the
    # static library (its build script makes both kinds or fails).
    # Its script compiles with -Werror, which a newer compiler than its own turns against it: taken
    # out, as the Linux and macOS builds do (cmake/VornModest.cmake).
    sed -i 's/ -Werror / /' "$1/CMakeLists.txt"
    cmake_cross "$1" "$WORK/build/modest" -DMODEST_BUILD_SHARED=ON -DMODEST_BUILD_STATIC=ON \
        -DMyCORE_BUILD_WITHOUT_THREADS=ON -DMyHTML_BUILD_WITHOUT_THREADS=ON
}

build_fmtlib() {
    cmake_cross "$1" "$WORK/build/fmtlib" -DBUILD_SHARED_LIBS=ON -DFMT_TEST=OFF -DFMT_DOC=OFF
}

build_spdlog() {
    cmake_cross "$1" "$WORK/build/spdlog" -DSPDLOG_BUILD_SHARED=ON -DSPDLOG_FMT_EXTERNAL=ON \
        -DSPDLOG_BUILD_EXAMPLE=OFF -DSPDLOG_BUILD_TESTS=OFF -DSPDLOG_BUILD_BENCH=OFF -DSPDLOG_WCHAR_FILENAMES=OFF
}

build_nlohmann_json3() {
    cmake_cross "$1" "$WORK/build/nlohmann-json3" -DJSON_BuildTests=OFF -DJSON_Install=ON
}

build_openssl() {
    local src="$1"
    (cd "$src" && ./Configure mingw64 --cross-compile-prefix=$MINGW- --prefix="$PREFIX" --libdir=lib \
        no-tests no-legacy shared >"$WORK/openssl-configure.log" 2>&1 &&
        make -j "$JOBS" build_sw >"$WORK/openssl-build.log" 2>&1 &&
        make install_sw >"$WORK/openssl-install.log" 2>&1) ||
        { tail -n 30 "$WORK"/openssl-*.log >&2; return 1; }
}

build_cpp_httplib() {
    cmake_cross "$1" "$WORK/build/cpp-httplib" -DHTTPLIB_REQUIRE_OPENSSL=ON -DHTTPLIB_USE_ZLIB_IF_AVAILABLE=OFF \
        -DHTTPLIB_USE_BROTLI_IF_AVAILABLE=OFF -DHTTPLIB_COMPILE=OFF -DOPENSSL_ROOT_DIR="$PREFIX"
}

prefix_dir() {
    read_versions
    KEY="$(cache_key)"
    BASE="$CACHE_ROOT/$KEY"
    PREFIX="$BASE/prefix"
    WORK="$BASE/work"
}

case "${1:-}" in
    prefix)
        prefix_dir
        [ -f "$BASE/complete" ] || { echo "no Windows dependency prefix at $PREFIX" >&2; exit 1; }
        echo "$PREFIX"
        ;;
    build)
        install_host_packages
        ensure_source_entries
        prefix_dir
        if [ -f "$BASE/complete" ]; then
            log "Windows dependency prefix: $PREFIX (built before: $(cat "$BASE/complete"))"
            exit 0
        fi
        mkdir -p "$PREFIX" "$WORK"
        for s in "${SOURCES[@]}"; do
            [ -f "$BASE/.built-$s" ] && continue
            log "$s ${VERSION[$s]}"
            one_started=$(date +%s)
            fetch_source "$s" "$WORK" >/dev/null
            dir="$(cat "$WORK/src/.$s.dir")"
            "build_${s//-/_}" "$dir"
            cp "$WORK/src/.$s.version" "$BASE/.version-$s"
            echo "$(( $(date +%s) - one_started )) s" >"$BASE/.built-$s"
            log "$s built in $(cat "$BASE/.built-$s")"
        done
        {
            for s in "${SOURCES[@]}"; do echo "$s $(cat "$BASE/.version-$s" 2>/dev/null || echo "${VERSION[$s]}")"; done
        } >"$PREFIX/SOURCES.txt"
        rm -rf "$WORK"
        # The build may have been spread over several runs: the libraries' own times, added up.
        took=$(cat "$BASE"/.built-* | awk '{ s += $1 } END { print s }')
        echo "$(date -u +%Y-%m-%dT%H:%MZ), $took s" >"$BASE/complete"
        log "Windows dependency prefix: $PREFIX (built in $((took / 60)) min $((took % 60)) s, $(du -sh "$PREFIX" | cut -f1))"
        ;;
    *)
        sed -n '2,10p' "$0" >&2
        exit 2
        ;;
esac
