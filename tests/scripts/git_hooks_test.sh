#!/bin/sh
# scripts/install-git-hooks.sh and scripts/git-hooks/commit-msg, in throw-away repositories: the
# hook is installed only in a checkout without hooks of its own, and real `git commit`s are
# refused for a subject over 72 characters or "# Conflicts:" lines that git would keep.
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" GIT_CONFIG_NOSYSTEM=1 GIT_CEILING_DIRECTORIES="$work"
export GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@example.org GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@example.org
unset GIT_EDITOR GIT_DIR GIT_WORK_TREE 2>/dev/null || true
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A copy of the scripts in `dir`, a git repository when `init` is yes.
checkout() {
  mkdir -p "$1/scripts/git-hooks"
  cp "$src/scripts/install-git-hooks.sh" "$1/scripts/"
  cp "$src/scripts/git-hooks/commit-msg" "$1/scripts/git-hooks/"
  if [ "$2" = yes ]; then git init -q "$1"; fi
}
hooks_path() { git -C "$1" config --get core.hooksPath || true; }

# --- installing
checkout "$work/repo" yes
"$work/repo/scripts/install-git-hooks.sh" || fail "install failed in a checkout"
[ "$(hooks_path "$work/repo")" = scripts/git-hooks ] || fail "not installed in a checkout"

git init -q "$work/outer"
checkout "$work/outer/unpacked" no
"$work/outer/unpacked/scripts/install-git-hooks.sh" || fail "install failed inside another repository"
[ -z "$(hooks_path "$work/outer")" ] || fail "installed into the repository around an unpacked copy"

checkout "$work/plain" no
"$work/plain/scripts/install-git-hooks.sh" 2>"$work/err" || fail "install failed outside git"
[ ! -s "$work/err" ] || fail "install complained outside git: $(cat "$work/err")"

checkout "$work/own" yes
printf '#!/bin/sh\nexit 0\n' >"$work/own/.git/hooks/commit-msg"
"$work/own/scripts/install-git-hooks.sh" 2>/dev/null || fail "install failed beside an own hook"
[ -z "$(hooks_path "$work/own")" ] || fail "an own .git/hooks hook was switched off"

checkout "$work/ownpath" yes
git -C "$work/ownpath" config core.hooksPath mine
"$work/ownpath/scripts/install-git-hooks.sh" 2>/dev/null || fail "install failed beside an own hooks path"
[ "$(hooks_path "$work/ownpath")" = mine ] || fail "an own core.hooksPath was replaced"

# --- committing in the installed checkout. expect: accepted or refused; then git commit's
# arguments.
n=0
commit() {
  expect=$1
  shift
  n=$((n + 1))
  echo "$n" >>"$work/repo/file"
  git -C "$work/repo" add file
  if git -C "$work/repo" commit -q "$@" 2>"$work/err" >/dev/null; then got=accepted; else got=refused; fi
  [ "$got" = "$expect" ] || fail "commit $n ($*): $got, expected $expect. $(cat "$work/err")"
}
s72=$(printf '%072d' 0)
commit accepted -m "$s72"
commit refused -m "${s72}1"
commit accepted -m "$(printf 'é%.0s' $(seq 72))"
commit refused -m "$(printf 'é%.0s' $(seq 73))"
commit accepted -m "" -m "$s72" -m "a body line may be longer than the subject may, so this one runs past 72 characters"
conflicts="$(printf 'Merge branch topic\n\n# Conflicts:\n#\tsrc/a.cpp\n')"
commit refused -m "$conflicts"
commit refused -F - <<MSG
$conflicts
MSG

# An edited message: the comment lines (git's own, and its conflict list) are stripped, so they do
# not count; unless the clean-up mode keeps them.
cat >"$work/editor" <<'ED'
#!/bin/sh
printf 'Merge branch topic\n\n# Conflicts:\n#\tsrc/a.cpp\n# %s\n' "$(printf '%0100d' 0)" >"$1"
ED
chmod +x "$work/editor"
GIT_EDITOR="$work/editor" commit accepted
git -C "$work/repo" config commit.cleanup whitespace
GIT_EDITOR="$work/editor" commit refused
git -C "$work/repo" config --unset commit.cleanup
cat >"$work/editor" <<'ED'
#!/bin/sh
printf '%s\n\n# a comment\n' "$(printf '%073d' 0)" >"$1"
ED
GIT_EDITOR="$work/editor" commit refused

[ "$failures" -eq 0 ] || exit 1
echo "git hooks: all cases pass"
