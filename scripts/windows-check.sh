#!/bin/sh
# The Windows check: cross-builds QuarnTileShear.dll, fxhost.exe and subprocess_check.exe
# (scripts/build-windows.sh), then runs them under Wine on a private X server and compares them
# with the Linux build:
#   1. `fxhost info` on the DLL lists the same parameters (24) as on Linux;
#   1b. subprocess_check.exe checks the Windows child-process layer (pipes, argument quoting,
#      standard error, exit codes, Kill, PATH and environment) against itself;
#   2. the synthetic clip rendered through the DLL matches the Linux frames within 1/255 per
#      channel, for a few settings (prints whether the frames are bit-identical);
#   3. a "perf_on" marker in the Wine user's Documents\QuarnFX makes the plug-in write perf.log
#      there;
#   4. the frei0r module quarn_tileshear.dll under f0rhost.exe matches the Linux module's frames
#      within 1/255 (the frei0r step runs before the perf.log step).
# Wine runs with its own prefix and HOME inside the build folder, so the user's own Wine prefix
# and Documents are never touched. The X server and wineserver started here are stopped on exit.
#
# Environment: QFX_LINUX_BUILD_DIR (default build), QFX_WIN_BUILD_DIR (default build-win).
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
START=$(date +%s)
LINUX_BUILD=${QFX_LINUX_BUILD_DIR:-build}
OUT=${QFX_WIN_BUILD_DIR:-build-win}
case "$LINUX_BUILD" in /*) ;; *) LINUX_BUILD="$ROOT/$LINUX_BUILD" ;; esac
case "$OUT" in /*) ;; *) OUT="$ROOT/$OUT" ;; esac
WINE=/usr/lib/wine/wine64
WINESERVER_BIN=/usr/lib/wine/wineserver64
[ -x "$WINESERVER_BIN" ] || WINESERVER_BIN=/usr/lib/wine/wineserver

say() { echo "windows-check: $*"; }
fail() {
  echo "windows-check: FAILED: $*" >&2
  exit 1
}

# --- packages
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
missing=""
for p in wine64 xvfb xauth; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  say "installing:$missing"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi

# --- builds: the Windows binaries, and the Linux ones they are compared with
T0=$(date +%s)
./scripts/build-windows.sh
T1=$(date +%s)
if [ ! -f "$LINUX_BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$LINUX_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$LINUX_BUILD" -j2 --target QuarnTileShear fxhost fxcompare quarn_tileshear f0rhost
T2=$(date +%s)
DLL="$OUT/QuarnTileShear.dll"
EXE="$OUT/fxhost.exe"
SO="$LINUX_BUILD/QuarnTileShear.so"
FXHOST="$LINUX_BUILD/fxhost"
FXCOMPARE="$LINUX_BUILD/fxcompare"

# --- a private X server on a free display, a private Wine prefix and HOME
CHECK="$OUT/check"
rm -rf "$CHECK"
mkdir -p "$CHECK"
export WINEPREFIX="$OUT/wine-prefix"
export HOME="$OUT/wine-home"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export FX_DEMO_CLOCK=1  # the effect clock follows host time: frames depend only on the settings
unset FX_PERF FX_PASS_TIMES WINELOADER WINESERVER WINEARCH 2>/dev/null || true
mkdir -p "$HOME"

XVFB_PID=""
WINE_STARTED=""
PERF_PID=""
cleanup() {
  [ -n "$PERF_PID" ] && kill "$PERF_PID" 2>/dev/null || true
  [ -n "$WINE_STARTED" ] && "$WINESERVER_BIN" -k 2>/dev/null || true
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

n=90
while [ -z "$XVFB_PID" ]; do
  [ "$n" -gt 190 ] && fail "no free X display between :90 and :190"
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$CHECK/xvfb.log" 2>&1 &
    pid=$!
    i=0
    while [ $i -lt 50 ] && kill -0 "$pid" 2>/dev/null && [ ! -e "/tmp/.X11-unix/X$n" ]; do
      sleep 0.1
      i=$((i + 1))
    done
    if kill -0 "$pid" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then
      XVFB_PID=$pid
      export DISPLAY=":$n"
    else
      kill "$pid" 2>/dev/null || true  # lost a race for this display: try the next
    fi
  fi
  n=$((n + 1))
done
say "Xvfb on $DISPLAY (pid $XVFB_PID)"

WINE_STARTED=1
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$WINE" wineboot -i >"$CHECK/wineboot.log" 2>&1 || fail "wineboot could not create the prefix (see $CHECK/wineboot.log)"
  "$WINESERVER_BIN" -w
fi
# The Wine user's Documents must be a real folder of the prefix: Wine links it to $HOME (here the
# private one); replace the link so nothing is written outside the prefix.
WINE_USER=$(id -un)
[ -d "$WINEPREFIX/drive_c/users/$WINE_USER" ] ||
  WINE_USER=$(ls "$WINEPREFIX/drive_c/users" | grep -v -x Public | head -n 1)
DOCS="$WINEPREFIX/drive_c/users/$WINE_USER/Documents"
if [ -L "$DOCS" ] || [ ! -d "$DOCS" ]; then
  rm -f "$DOCS"
  mkdir -p "$DOCS"
fi
T3=$(date +%s)

# --- 1. parameters
"$FXHOST" info "$SO" >"$CHECK/info-linux.txt"
"$WINE" "$EXE" info "$DLL" >"$CHECK/info-wine.raw" 2>"$CHECK/info-wine.err" ||
  fail "fxhost.exe info failed under Wine: $(cat "$CHECK/info-wine.err")"
tr -d '\r' <"$CHECK/info-wine.raw" >"$CHECK/info-wine.txt"  # the Windows C runtime writes CR LF
if ! cmp -s "$CHECK/info-linux.txt" "$CHECK/info-wine.txt"; then
  diff "$CHECK/info-linux.txt" "$CHECK/info-wine.txt" >&2 || true
  fail "fxhost info on the DLL differs from the Linux plug-in"
fi
params=$(sed -n 's/^Parameters:[[:space:]]*\([0-9][0-9]*\).*/\1/p' "$CHECK/info-wine.txt")
[ "$params" = 24 ] || fail "the DLL lists '$params' parameters, expected 24"
say "fxhost info under Wine: $params parameters, same listing as on Linux"

# --- child processes: the Windows side of host/media/Subprocess.h checked against itself
timeout 120 "$WINE" "$OUT/subprocess_check.exe" >"$CHECK/subprocess.raw" 2>"$CHECK/subprocess.err" || {
  tr -d '\r' <"$CHECK/subprocess.raw" >&2
  cat "$CHECK/subprocess.err" >&2
  fail "subprocess_check.exe failed under Wine"
}
say "$(tr -d '\r' <"$CHECK/subprocess.raw" | tail -n 1)"

# --- 2. frames: the same settings and host times through both builds
compare_clip() {
  label=$1
  shift
  mkdir -p "$CHECK/$label/linux" "$CHECK/$label/wine"
  "$FXHOST" render "$SO" --input synth:dancer --output "$CHECK/$label/linux/f_%04d.png" --size 160x90 \
    --frames 8 --fps 30 "$@" 2>"$CHECK/$label/linux.err" || fail "Linux render ($label): $(cat "$CHECK/$label/linux.err")"
  FXHOST_GL_INFO=1 "$WINE" "$EXE" render "$DLL" --input synth:dancer --output "$CHECK/$label/wine/f_%04d.png" \
    --size 160x90 --frames 8 --fps 30 "$@" 2>"$CHECK/$label/wine.err" ||
    fail "render under Wine ($label): $(cat "$CHECK/$label/wine.err")"
  "$FXCOMPARE" --tolerance 1 "$CHECK/$label/linux" "$CHECK/$label/wine" >"$CHECK/$label/compare.txt" || {
    cat "$CHECK/$label/compare.txt" >&2
    fail "frames of '$label' differ by more than 1/255 between Linux and Windows"
  }
  say "$label: $(tail -n 1 "$CHECK/$label/compare.txt" | sed 's/^fxcompare: //')"
}
compare_clip defaults
compare_clip person-debris --set Scope=Person --set Material=Auto --set Density=0.8
compare_clip motion-scaled --set Motion_Mode=Motion --set Render_Scale=50% --set Volume_3D=0.6 --set Studio_3D=0.5
# A second render into a folder that holds frames replaces them (on Windows a plain rename onto
# an existing file fails): the default settings over the person-debris frames give the defaults.
"$WINE" "$EXE" render "$DLL" --input synth:dancer --output "$CHECK/person-debris/wine/f_%04d.png" --size 160x90 \
  --frames 8 --fps 30 2>"$CHECK/rerender.err" || fail "second render into the same folder: $(cat "$CHECK/rerender.err")"
"$FXCOMPARE" --tolerance 1 "$CHECK/defaults/linux" "$CHECK/person-debris/wine" >/dev/null ||
  fail "a second render under Wine did not replace the frames already in its folder"
say "a second render under Wine replaced the frames in its folder"
# The comparison must be able to fail: different settings give different frames.
if "$FXCOMPARE" --tolerance 1 "$CHECK/defaults/linux" "$CHECK/person-debris/linux" >/dev/null 2>&1; then
  fail "fxcompare finds no difference between two different configurations"
fi
renderer=$(sed -n 's/^fxhost: OpenGL //p' "$CHECK/defaults/wine.err" | head -n 1)
say "GL under Wine: ${renderer:-unknown}"

# --- the frei0r module: f0rhost.exe drives quarn_tileshear.dll under Wine on translucent frames of
# the synthetic clip (made by the Linux fxhost with Mix 0), with an option set in lower case; the
# frames must match the Linux module's under the Linux f0rhost within 1/255.
F0R="$CHECK/frei0r"
mkdir -p "$F0R/input" "$F0R/linux" "$F0R/wine"
"$FXHOST" render "$SO" --input synth:dancer --output "$F0R/input/f_%04d.png" --size 160x90 --frames 8 --fps 30 \
  --set Mix=0 2>"$F0R/input.err" || fail "frei0r input frames: $(cat "$F0R/input.err")"
F0R_SET="--set Scope=person --set Material=sparks --set Density=0.8"
"$LINUX_BUILD/frei0r/f0rhost" render "$LINUX_BUILD/frei0r-1/quarn_tileshear.so" --input "$F0R/input/f_%04d.png" \
  --frames 8 --fps 30 --output "$F0R/linux/f_%04d.png" $F0R_SET 2>"$F0R/linux.err" ||
  fail "frei0r module on Linux: $(cat "$F0R/linux.err")"
"$WINE" "$OUT/frei0r/f0rhost.exe" render "$OUT/frei0r-1/quarn_tileshear.dll" --input "$F0R/input/f_%04d.png" \
  --frames 8 --fps 30 --output "$F0R/wine/f_%04d.png" $F0R_SET 2>"$F0R/wine.err" ||
  fail "frei0r module under Wine: $(cat "$F0R/wine.err")"
"$FXCOMPARE" --tolerance 1 "$F0R/linux" "$F0R/wine" >"$F0R/compare.txt" ||
  fail "the frei0r DLL's frames differ from the Linux module's (see $F0R/compare.txt)"
say "frei0r module: $(tail -n 1 "$F0R/compare.txt" | sed 's/^fxcompare: //')"

# --- 3. performance log through the marker in the Wine user's Documents\QuarnFX
mkdir -p "$DOCS/QuarnFX"
: >"$DOCS/QuarnFX/perf_on"
rm -f "$DOCS/QuarnFX/perf.log"
# The log writes its first line once a 5 s window of frames has passed; render until it appears.
"$WINE" "$EXE" render "$DLL" --input synth:dancer --output "$CHECK/perf/f_%04d.png" --size 64x36 \
  --frames 100000 --fps 30 >"$CHECK/perf.out" 2>&1 &
PERF_PID=$!
i=0
while [ $i -lt 600 ] && [ ! -s "$DOCS/QuarnFX/perf.log" ] && kill -0 "$PERF_PID" 2>/dev/null; do
  sleep 0.1
  i=$((i + 1))
done
kill "$PERF_PID" 2>/dev/null || true
wait "$PERF_PID" 2>/dev/null || true
PERF_PID=""
[ -s "$DOCS/QuarnFX/perf.log" ] || fail "no perf.log in the Wine user's Documents\\QuarnFX ($DOCS/QuarnFX)"
line=$(head -n 1 "$DOCS/QuarnFX/perf.log")
echo "$line" | grep -q "Quarn TileShear.*fps.*gpu.*cpu" || fail "unexpected perf.log line: $line"
say "perf.log in Documents\\QuarnFX: $line"

T4=$(date +%s)
say "passed in $((T4 - START)) s (Windows build $((T1 - T0)) s, Linux tools $((T2 - T1)) s, Wine set-up $((T3 - T2)) s, checks $((T4 - T3)) s)"
