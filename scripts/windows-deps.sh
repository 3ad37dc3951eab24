#!/usr/bin/env bash
# Builds the Windows x64 libraries the engine needs from Debian's own sources, with
# Debian's mingw-w64, into a prefix kept outside the clone:
#   libcurl     HTTP only, TLS by Schannel (Windows' own), zlib linked in   -> libcurl.dll
#   libarchive  zip and tar.gz, hashes by CNG, zlib linked in                -> libarchive.dll
#   cpp-httplib the header of the same version the Linux tests use, for the tests
#   GoogleTest  static libraries for the tests
#   nlohmann-json the header library
# plus the licence texts of each. Every version is pinned below; the
# prefix is named after those versions, the compiler and `recipe`, so a second run reuses
# it and a moved pin builds afresh; raise `recipe` whenever a build step below changes.
# Prints the prefix's path as its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

cache=${OMBRIX_WINDOWS_DEPS_CACHE:-/var/cache/ombrix-ai-engine/windows-deps}
triplet=x86_64-w64-mingw32
sysroot=/usr/$triplet
jobs=$(nproc)

log() { echo "windows-deps: $*" >&2; }

# Debian's source packages need a deb-src entry; add one for bookworm when none is there.
ensure_deb_src() {
  if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    cat >/etc/apt/sources.list.d/ombrix-deb-src.sources <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    apt-get update -qq
  fi
}

# The versions built, pinned so a Debian update never changes what ships unnoticed: the
# source packages fetched with `apt-get source pkg=version`, and the installed packages
# whose files go in (zlib, nlohmann-json) or build the tests (GoogleTest). To move one,
# set its new version here (`apt-cache showsrc PKG`, `dpkg-query -W PKG` show what Debian
# offers); the prefix is keyed by them, so the next run builds afresh.
curl_v=7.88.1-10+deb12u15
archive_v=3.6.2-1+deb12u5
httplib_v=0.11.4+ds-1+deb12u1
gtest_v=1.12.1-0.2
json_v=3.11.2-2
zlib_v=1.2.13+dfsg-1

fail() { echo "windows-deps: $*" >&2; exit 1; }

# The pinned source versions apt can still fetch; Debian's archive keeps only the current
# ones, so a pin that fell out of it fails here, saying which.
source_versions() { apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ {print $2}'; }
check_source() {  # package version
  source_versions "$1" | grep -qxF "$2" && return
  apt-get update -qq
  source_versions "$1" | grep -qxF "$2" ||
    fail "the source package $1 $2 is no longer offered (offered: $(source_versions "$1" | tr '\n' ' ')); move its pin in scripts/windows-deps.sh"
}
check_installed() {  # package version
  local have; have=$(dpkg-query -W -f='${Version}' "$1" 2>/dev/null || true)
  [ "$have" = "$2" ] ||
    fail "$1 ${have:-(not installed)} is installed, $2 is pinned: install $1=$2 or move its pin in scripts/windows-deps.sh"
}

ensure_deb_src
check_source curl "$curl_v"
check_source libarchive "$archive_v"
check_source cpp-httplib "$httplib_v"
check_installed googletest "$gtest_v"
check_installed nlohmann-json3-dev "$json_v"
check_installed libz-mingw-w64-dev "$zlib_v"
gcc_v=$($triplet-g++-posix -dumpversion)

recipe=1
key=$(echo "recipe $recipe curl $curl_v archive $archive_v httplib $httplib_v gtest $gtest_v json $json_v" \
           "zlib $zlib_v gcc $gcc_v" | sha256sum | cut -c1-16)
prefix=$cache/prefix-$key
work=$cache/work-$key
mkdir -p "$prefix"/{bin,lib,include,licenses} "$work"

# One run at a time per prefix: a second caller waits, then finds the steps done.
exec 9>"$cache/.lock-$key"
flock 9

done_step() { [ -f "$prefix/.done-$1" ]; }
mark_done() { touch "$prefix/.done-$1"; }

fetch_source() {  # package version -> prints the unpacked folder
  local pkg=$1 version=$2
  local dir=$work/src-$pkg
  if [ ! -d "$dir" ]; then
    rm -rf "$work/fetch-$pkg" && mkdir -p "$work/fetch-$pkg"
    (cd "$work/fetch-$pkg" && apt-get source -qq "$pkg=$version" >&2)
    mv "$(find "$work/fetch-$pkg" -mindepth 1 -maxdepth 1 -type d | head -1)" "$dir"
    rm -rf "$work/fetch-$pkg"
  fi
  echo "$dir"
}

cross_cmake() {  # source build [options...]
  local src=$1 build=$2; shift 2
  cmake -S "$src" -B "$build" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >&2
}

# zlib goes into each DLL as its static archive, so no zlib1.dll is shipped.
zlib_static=(-DZLIB_LIBRARY="$sysroot/lib/libz.a" -DZLIB_INCLUDE_DIR="$sysroot/include")
# libgcc and winpthreads linked in, so the DLLs need nothing beyond Windows' own.
static_runtime=(-DCMAKE_SHARED_LINKER_FLAGS="-static-libgcc -static")

build_curl() {
  done_step curl && return
  log "building libcurl $curl_v"
  local src; src=$(fetch_source curl "$curl_v")
  cross_cmake "$src" "$work/build-curl" "${zlib_static[@]}" "${static_runtime[@]}" \
    -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBSSH=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF -DCURL_ZLIB=ON -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none
  cmake --build "$work/build-curl" --target libcurl -j "$jobs" >&2
  cp "$work/build-curl/lib/libcurl.dll" "$prefix/bin/"
  cp "$work/build-curl/lib/libcurl.dll.a" "$prefix/lib/" 2>/dev/null || cp "$work/build-curl/lib/libcurl_imp.lib" "$prefix/lib/libcurl.dll.a"
  mkdir -p "$prefix/include/curl" && cp "$src"/include/curl/*.h "$prefix/include/curl/"
  cp "$src/COPYING" "$prefix/licenses/curl.txt"
  mark_done curl
}

build_libarchive() {
  done_step libarchive && return
  log "building libarchive $archive_v"
  local src; src=$(fetch_source libarchive "$archive_v")
  local off=()
  for f in MBEDTLS NETTLE OPENSSL LIBB2 LZ4 LZO LZMA ZSTD BZip2 LIBXML2 EXPAT PCREPOSIX LIBGCC \
           TAR CPIO CAT XATTR ACL ICONV TEST COVERAGE WERROR; do off+=("-DENABLE_$f=OFF"); done
  # Its one run-time check asks whether zlib was built for the WINAPI calling convention;
  # Debian's is not, and cmake 3.25 crashes on that check when cross-building without an
  # emulator: /bin/false answers "no" without running the program.
  cross_cmake "$src" "$work/build-libarchive" "${zlib_static[@]}" "${static_runtime[@]}" \
    "${off[@]}" -DENABLE_ZLIB=ON -DENABLE_CNG=ON -DPOSIX_REGEX_LIB=NONE \
    -DCMAKE_CROSSCOMPILING_EMULATOR=/bin/false
  cmake --build "$work/build-libarchive" --target archive -j "$jobs" >&2
  cp "$work/build-libarchive/bin/libarchive.dll" "$prefix/bin/"
  cp "$work/build-libarchive/libarchive/libarchive.dll.a" "$prefix/lib/"
  cp "$src/libarchive/archive.h" "$src/libarchive/archive_entry.h" "$prefix/include/"
  cp "$src/COPYING" "$prefix/licenses/libarchive.txt"
  mark_done libarchive
}

install_httplib() {
  done_step httplib && return
  log "taking cpp-httplib $httplib_v"
  local src; src=$(fetch_source cpp-httplib "$httplib_v")
  cp "$src/httplib.h" "$prefix/include/"
  cp "$src/LICENSE" "$prefix/licenses/cpp-httplib.txt"
  mark_done httplib
}

build_googletest() {
  done_step googletest && return
  log "building GoogleTest $gtest_v"
  cross_cmake /usr/src/googletest "$work/build-googletest" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  cmake --build "$work/build-googletest" -j "$jobs" >&2
  cmake --install "$work/build-googletest" >&2
  mark_done googletest
}

install_headers_and_licences() {
  done_step headers && return
  cp -r /usr/include/nlohmann "$prefix/include/"
  cp /usr/share/doc/nlohmann-json3-dev/copyright "$prefix/licenses/nlohmann-json.txt"
  cp /usr/share/doc/libz-mingw-w64-dev/copyright "$prefix/licenses/zlib.txt"
  # Linked into the program itself: the GCC runtime (its exception allows that) and
  # winpthreads, whose notice must travel with the binary.
  cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$prefix/licenses/mingw-w64.txt"
  cp /usr/share/doc/gcc-mingw-w64-base/copyright "$prefix/licenses/gcc-runtime.txt"
  mark_done headers
}

build_curl
build_libarchive
install_httplib
build_googletest
install_headers_and_licences
rm -rf "$work"
echo "$prefix"
