#!/bin/bash
# Usage: packaging/release-tarball.sh [DIR]
# Writes DIR/gst-plugins-tarnwick-VERSION.tar.gz (DIR: the current folder),
# VERSION being the project's in meson.build, from what git tracks: HEAD
# with any uncommitted changes to tracked files, never untracked files or
# build folders. Prints the tarball's path, then its sha256 line in the
# format of a Buildroot .hash file. The same tree gives the same bytes.
set -euo pipefail

. "$(dirname "$0")/../scripts/lib.sh"
out=$(mkdir -p "${1:-.}" && cd "${1:-.}" && pwd)
version=$(sed -n "s/^ *version *: *'\([^']*\)'.*/\1/p" "$tarnwick_root/meson.build" | head -n1)
[ -n "$version" ] || { echo "no version in $tarnwick_root/meson.build" >&2; exit 1; }
name=gst-plugins-tarnwick-$version

# git stash create makes a commit of the working tree's tracked changes
# without touching the tree or the stash, and prints nothing when clean.
# Dated as HEAD, the same changes make the same commit, hence the same
# tarball.
when=$(git -C "$tarnwick_root" log -1 --format=%cI HEAD)
tree=$(GIT_AUTHOR_DATE=$when GIT_COMMITTER_DATE=$when git -C "$tarnwick_root" stash create)
tree=${tree:-HEAD}
git -C "$tarnwick_root" archive --format=tar --prefix="$name/" "$tree" |
  gzip -n -9 >"$out/$name.tar.gz"
echo "$out/$name.tar.gz"
(cd "$out" && echo "sha256  $(sha256sum "$name.tar.gz" | cut -d' ' -f1)  $name.tar.gz")
