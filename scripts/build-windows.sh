#!/bin/sh
# Cross-builds the Windows x64 plug-in (QuarnTileShear.dll), the headless host (fxhost.exe), the
# fields tool (fxfields.exe) and the host's child-process check (subprocess_check.exe) with
# Debian's MinGW-w64 into build-win/ (or $QFX_WIN_BUILD_DIR), checks the DLL's export and import
# tables, and packs the zip users install from: QuarnTileShear-VERSION-windows-x64.zip with the
# DLL, the frei0r module quarn_tileshear.dll, fxhost.exe, fxfields.exe, INSTALL.txt and the licences
# of what is linked in.
#
# GLEW for Windows is built from Debian's own glew source package, of the same version as the
# installed libglew-dev the Linux build uses, as a static library with GLEW_STATIC. The source is
# fetched with apt-get through a private sources list, list and cache folder inside the build
# folder, so the system's apt configuration is never changed. The result is cached in the build
# folder; nothing of GLEW is committed.
#
# The studio's HTTP server, cpp-httplib, is compiled into fxhost.exe header-only from Debian's own
# cpp-httplib source package, of the same version as the installed libcpp-httplib-dev (Debian's
# binary package holds a declarations-only header for its shared library). It is fetched the same
# way and cached in the build folder too.
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
OUT=${QFX_WIN_BUILD_DIR:-build-win}
case "$OUT" in /*) ;; *) OUT="$ROOT/$OUT" ;; esac
MINGW=x86_64-w64-mingw32

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# --- packages: the Linux build's own (libglew-dev gives the GLEW version), the cross compiler,
# dpkg-source for unpacking the source package.
./scripts/setup-deps.sh
missing=""
for p in g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 dpkg-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "build-windows: installing:$missing"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
fi

mkdir -p "$OUT"

# Unpacks Debian source package $1 (version $2) into $APT/src through a private sources list, list
# and cache folder inside the build folder (the system's apt configuration is never changed).
debian_source() {
  APT="$OUT/apt-private"
  rm -rf "$APT"
  mkdir -p "$APT/lists/partial" "$APT/cache/archives/partial" "$APT/parts" "$APT/src"
  : >"$APT/sources.list"
  # The system's Debian entries, as deb-src: one-line files and deb822 .sources stanzas.
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]\(.*debian.*\)$/deb-src \1/p' "$f" >>"$APT/sources.list"
  done
  n=0
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    n=$((n + 1))
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*deb/ && /(^|\n)URIs:[^\n]*debian/ && !/(^|\n)Enabled:[[:space:]]*no/ {
           sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f" >"$APT/parts/debian-src-$n.sources"
  done
  APT_OPTS="-o Dir::Etc::SourceList=$APT/sources.list -o Dir::Etc::SourceParts=$APT/parts \
    -o Dir::State::Lists=$APT/lists -o Dir::Cache=$APT/cache -o APT::Sandbox::User=$(id -un) \
    -o Debug::NoLocking=1"
  # shellcheck disable=SC2086
  apt-get $APT_OPTS -qq update
  # shellcheck disable=SC2086
  (cd "$APT/src" && apt-get $APT_OPTS -qq source "$1=$2" >/dev/null)
}

# --- GLEW for Windows
GLEW_VERSION=$(dpkg-query -W -f='${source:Version}' libglew-dev)
GLEW_UPSTREAM=${GLEW_VERSION#*:}
GLEW_UPSTREAM=${GLEW_UPSTREAM%-*}
GLEW_DIR="$OUT/glew-$GLEW_VERSION"
if [ ! -f "$GLEW_DIR/lib/libglew32.a" ] || [ ! -f "$GLEW_DIR/include/GL/glew.h" ]; then
  echo "build-windows: building GLEW $GLEW_VERSION for Windows from Debian's glew source package"
  GLEW_START=$(date +%s)
  rm -rf "$GLEW_DIR"
  debian_source glew "$GLEW_VERSION"
  SRC=$(find "$APT/src" -mindepth 1 -maxdepth 1 -type d -name "glew-*" | head -n 1)
  if [ -z "$SRC" ] || [ ! -f "$SRC/src/glew.c" ]; then
    echo "build-windows: FAILED: no src/glew.c in the glew $GLEW_VERSION source package" >&2
    exit 1
  fi
  mkdir -p "$GLEW_DIR/lib" "$GLEW_DIR/include/GL" "$GLEW_DIR/obj"
  $MINGW-gcc-posix -O2 -DGLEW_STATIC -DGLEW_NO_GLU -I"$SRC/include" -c "$SRC/src/glew.c" -o "$GLEW_DIR/obj/glew.o"
  $MINGW-ar rcs "$GLEW_DIR/lib/libglew32.a" "$GLEW_DIR/obj/glew.o"
  cp "$SRC/include/GL/glew.h" "$SRC/include/GL/wglew.h" "$GLEW_DIR/include/GL/"
  cp "$SRC/LICENSE.txt" "$GLEW_DIR/" 2>/dev/null || true
  rm -rf "$APT"
  echo "build-windows: GLEW $GLEW_UPSTREAM ready in $GLEW_DIR ($(($(date +%s) - GLEW_START)) s)"
fi

# --- cpp-httplib, header-only
HTTPLIB_VERSION=$(dpkg-query -W -f='${source:Version}' libcpp-httplib-dev)
HTTPLIB_DIR="$OUT/cpp-httplib-$HTTPLIB_VERSION"
if [ ! -f "$HTTPLIB_DIR/httplib.h" ]; then
  echo "build-windows: fetching Debian's cpp-httplib $HTTPLIB_VERSION source package"
  debian_source cpp-httplib "$HTTPLIB_VERSION"
  SRC=$(find "$APT/src" -mindepth 1 -maxdepth 1 -type d -name "cpp-httplib-*" | head -n 1)
  if [ -z "$SRC" ] || [ ! -f "$SRC/httplib.h" ]; then
    echo "build-windows: FAILED: no httplib.h in the cpp-httplib $HTTPLIB_VERSION source package" >&2
    exit 1
  fi
  mkdir -p "$HTTPLIB_DIR"
  cp "$SRC/httplib.h" "$HTTPLIB_DIR/"
  cp "$SRC/LICENSE" "$HTTPLIB_DIR/" 2>/dev/null || true
  rm -rf "$APT"
fi

# --- the DLL and the host
cmake -S . -B "$OUT" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DQFX_GLEW_DIR="$GLEW_DIR" -DQFX_HTTPLIB_DIR="$HTTPLIB_DIR" >/dev/null
cmake --build "$OUT" -j2 --target QuarnTileShear fxhost fxfields subprocess_check quarn_tileshear f0rhost

# --- the tables. Exports: exactly plugMain and SetLogCallback. Imports: system DLLs only (no
# MinGW runtime such as libwinpthread-1, libgcc_s_seh-1 or libstdc++-6); ws2_32 is Windows'
# socket library, for the studio.
check_imports() {
  bad=$($MINGW-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' |
    grep -v -x -E 'kernel32\.dll|user32\.dll|gdi32\.dll|opengl32\.dll|shell32\.dll|advapi32\.dll|ws2_32\.dll|msvcrt\.dll|api-ms-win-crt-[a-z0-9-]+\.dll|ucrtbase\.dll' || true)
  if [ -n "$bad" ]; then
    echo "build-windows: FAILED: $(basename "$1") imports non-system DLLs: $(echo $bad)" >&2
    exit 1
  fi
  echo "build-windows: $(basename "$1") imports: $($MINGW-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')"
}
DLL="$OUT/QuarnTileShear.dll"
EXE="$OUT/fxhost.exe"
# A DLL's exports must be exactly the names given (sorted, space-separated).
check_exports() {
  exports=$($MINGW-objdump -p "$1" | awk '/\[Ordinal\/Name Pointer\] Table/ { t = 1; next } t && /^[[:space:]]*\[/ { print $NF; next } t { t = 0 }' | sort | tr '\n' ' ')
  if [ "$exports" != "$2 " ]; then
    echo "build-windows: FAILED: $(basename "$1") exports '$exports', expected exactly '$2'" >&2
    exit 1
  fi
  echo "build-windows: $(basename "$1") exports: $exports"
}
check_exports "$DLL" "SetLogCallback plugMain"
check_imports "$DLL"
# The frei0r module: exactly the nine f0r_ functions.
F0R_DLL="$OUT/frei0r-1/quarn_tileshear.dll"
check_exports "$F0R_DLL" "f0r_construct f0r_deinit f0r_destruct f0r_get_param_info f0r_get_param_value f0r_get_plugin_info f0r_init f0r_set_param_value f0r_update"
check_imports "$F0R_DLL"
check_imports "$OUT/frei0r/f0rhost.exe"
check_imports "$EXE"
check_imports "$OUT/fxfields.exe"
check_imports "$OUT/subprocess_check.exe"
echo "build-windows: built $DLL and $EXE"

# --- the zip, by CPack from the install rules; it must hold exactly these files.
rm -f "$OUT"/QuarnTileShear-*-windows-x64.zip
(cd "$OUT" && cpack -G ZIP >/dev/null)
ZIP=$(ls "$OUT"/QuarnTileShear-*-windows-x64.zip)
listed=$(cd "$OUT" && cmake -E tar tf "$ZIP" | sed 's|^[^/]*/||' | grep -v '/$' | grep -v '^$' | sort | tr '\n' ' ')
wanted="INSTALL.txt QuarnTileShear.dll QuarnTileShear.idle.json fxfields.exe fxhost.exe licences/GLEW.txt licences/cpp-httplib.txt licences/nlohmann-json.txt quarn_tileshear.dll "
if [ "$listed" != "$wanted" ]; then
  echo "build-windows: FAILED: $(basename "$ZIP") holds '$listed', expected '$wanted'" >&2
  exit 1
fi
echo "build-windows: packed $ZIP"
