#!/bin/sh
# Points git at scripts/git-hooks (core.hooksPath), which check every commit message: a subject of
# at most 72 characters, no "# Conflicts:" lines left in a merge's message. scripts/setup-deps.sh
# runs it.
#
# Only in a git checkout of this repository, not in a copy unpacked inside another one, and never
# over hooks the user already has (a core.hooksPath of their own, or a hook in .git/hooks): those
# keep running and a note says so. Never fails: set-up goes on without the hooks.
cd "$(dirname "$0")/.." || exit 0
command -v git >/dev/null 2>&1 || exit 0
[ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ] || exit 0
hooks=$(git config --get core.hooksPath 2>/dev/null)
[ "$hooks" = scripts/git-hooks ] && exit 0
own=$(find "$(git rev-parse --git-path hooks)" -type f ! -name '*.sample' 2>/dev/null | head -n 1)
if [ -n "$hooks" ] || [ -n "$own" ]; then
  echo "note: git hooks of your own are set up, so scripts/git-hooks is not installed" >&2
  exit 0
fi
git config core.hooksPath scripts/git-hooks || echo "note: could not install scripts/git-hooks" >&2
exit 0
