#!/bin/sh
# Installs the Debian packages the project builds, runs and tests with, when any is missing, and
# the browser test's npm packages (tests/browser, from its package-lock.json).
#
# The studio's server is Debian's cpp-httplib (libcpp-httplib-dev) with nlohmann-json3-dev; its
# page is tested in Debian's headless chromium, driven by playwright-core under Node.js (Debian's
# nodejs and npm unless a node is already installed). clang-format applies the repository's
# .clang-format to changed lines. glslang-tools gives the Khronos reference compiler, against which
# the tests check every program text. melt, shotcut (started headless by a test) and Qt's qmllint
# (qtdeclarative5-dev-tools; qtchooser puts qmllint on PATH) test the frei0r module in the
# editors; dpkg-dev (dpkg-shlibdeps for cpack) and lintian build and check the Debian package.
# The OBS module builds against Debian's libobs-dev (with libx11-dev for its test host) and is
# tested in Debian's obs-studio on an Xvfb display (xvfb).
set -eu
cd "$(dirname "$0")/.."
PACKAGES="build-essential cmake git pkg-config libglew-dev libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri libstb-dev libgtest-dev googletest ffmpeg libcpp-httplib-dev nlohmann-json3-dev chromium clang-format melt glslang-tools shotcut qtdeclarative5-dev-tools qtchooser lintian dpkg-dev obs-studio libobs-dev libx11-dev xvfb"
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || PACKAGES="$PACKAGES nodejs npm"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "installing:$missing"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
fi

# playwright-core only talks to the browser; it downloads none (Debian's chromium is used).
# The lock file is copied beside the packages once installed, so a changed lock installs again.
if ! cmp -s tests/browser/package-lock.json tests/browser/node_modules/.installed-lock.json; then
  echo "installing the browser test's npm packages"
  (cd tests/browser && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error &&
    cp package-lock.json node_modules/.installed-lock.json)
fi

# Commits in a git checkout are checked by scripts/git-hooks (nothing happens outside one).
./scripts/install-git-hooks.sh
