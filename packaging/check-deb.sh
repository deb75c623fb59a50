#!/bin/sh
# The Debian package as Debian's tools see it: `cpack -G DEB` in the build folder, lintian with no
# error, the file list, dependencies from dpkg-shlibdeps, then the package unpacked into a scratch
# root (dpkg-deb -x; nothing is installed on the machine) and ffmpeg and melt rendering through
# the unpacked frei0r module, found through FREI0R_PATH at the unpacked /usr/lib/frei0r-1.
#   packaging/check-deb.sh BUILD_DIR VERSION FXCOMPARE
set -eu
build=$(cd "$1" && pwd)
version=$2
fxcompare=$3
arch=$(dpkg --print-architecture)
out="$build/test-output/deb"
rm -rf "$out"
mkdir -p "$out"
fail() { echo "check-deb: $*" >&2; exit 1; }

deb="$build/quarn-tileshear_${version}_${arch}.deb"
rm -f "$deb"
(cd "$build" && cpack -G DEB > "$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; fail "cpack -G DEB failed"; }
[ -f "$deb" ] || fail "cpack made no $(basename "$deb"); see $out/cpack.log"
echo "package: $(basename "$deb")"

# lintian: any error fails; its whole report is printed.
lintian --fail-on error --display-level ">=info" "$deb" > "$out/lintian.txt" 2>&1 && rc=0 || rc=$?
echo "lintian (exit $rc):"
sed 's/^/  /' "$out/lintian.txt"
[ "$rc" -eq 0 ] || fail "lintian reports an error"

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | sort > "$out/files.txt"
echo "files:"
sed 's/^/  /' "$out/files.txt"
for f in /usr/lib/ffgl/QuarnTileShear.so /usr/lib/frei0r-1/quarn_tileshear.so /usr/bin/fxhost /usr/bin/fxfields \
  /usr/share/kdenlive/effects/frei0r_quarn_tileshear.xml /usr/share/shotcut/qml/filters/quarn_tileshear/meta_frei0r.qml \
  /usr/share/shotcut/qml/filters/quarn_tileshear/ui_frei0r.qml /usr/share/doc/quarn-tileshear/copyright \
  /usr/share/doc/quarn-tileshear/changelog.gz; do
  grep -qx "$f" "$out/files.txt" || fail "the package lacks $f"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libegl1 libstdc++6; do
  echo "$depends" | grep -q "$lib" || fail "Depends lacks $lib (dpkg-shlibdeps)"
done

# Unpacked, not installed: every path below is under the scratch root.
root="$out/root"
dpkg-deb -x "$deb" "$root"
"$root/usr/bin/fxhost" info "$root/usr/lib/ffgl/QuarnTileShear.so" > "$out/fxhost-info.txt" 2>&1 ||
  fail "the unpacked fxhost cannot read the unpacked plug-in"
grep -q "Quarn TileShear" "$out/fxhost-info.txt" || fail "fxhost info does not name the effect"

clip="testsrc2=size=160x90:rate=30:duration=1"
mkdir -p "$out/input" "$out/ffmpeg" "$out/melt"
ffmpeg -v error -nostdin -y -f lavfi -i "$clip" -frames:v 8 -pix_fmt rgba -start_number 0 "$out/input/f_%04d.png"
FREI0R_PATH="$root/usr/lib/frei0r-1" ffmpeg -v error -nostdin -y -f lavfi -i "$clip" -frames:v 8 \
  -vf "format=rgba,frei0r=filter_name=quarn_tileshear:filter_params=0.8" -pix_fmt rgba -start_number 0 \
  "$out/ffmpeg/f_%04d.png" 2> "$out/ffmpeg.log" || { cat "$out/ffmpeg.log"; fail "ffmpeg cannot render through the unpacked module"; }
printf 'description=160x90 30p\nwidth=160\nheight=90\nframe_rate_num=30\nframe_rate_den=1\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=16\ndisplay_aspect_den=9\ncolorspace=709\n' > "$out/profile"
FREI0R_PATH="$root/usr/lib/frei0r-1" melt -silent -profile "$out/profile" "$out/input/f_%04d.png" out=7 \
  -filter frei0r.quarn_tileshear Density=0.8 -consumer "avformat:$out/melt/f_%04d.png" vcodec=png pix_fmt=rgba \
  mlt_image_format=rgba start_number=0 > "$out/melt.log" 2>&1 || { cat "$out/melt.log"; fail "melt failed"; }
[ "$(ls "$out/melt" | wc -l)" -eq 8 ] || { cat "$out/melt.log"; fail "melt rendered no frames through the unpacked module"; }
"$fxcompare" --tolerance 0 "$out/ffmpeg" "$out/melt" | tail -1
"$fxcompare" --tolerance 0 "$out/ffmpeg" "$out/melt" > /dev/null || fail "ffmpeg's and melt's frames differ"
if "$fxcompare" --tolerance 1 "$out/ffmpeg" "$out/input" > /dev/null; then fail "the unpacked module changed nothing"; fi
echo "check-deb: ok"
