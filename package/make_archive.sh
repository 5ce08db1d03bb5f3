#!/usr/bin/env bash
# make_archive.sh OUT.tar.gz PACKAGE_DIR VOLUME...
# A reproducible archive: PACKAGE_DIR's tree and, beside it, the volumes in
# a folder of their own (BoardLayerVolumes/: unpacked in a workspace, nothing
# lands loose in its root), entries sorted by name, owner 0:0, every time the
# epoch, no gzip name or time.
set -euo pipefail
out=$1 pkg=$2
shift 2
stage=$(mktemp -d "${out}.XXXXXX")
trap 'rm -rf "$stage"' EXIT
cp -R "$pkg" "$stage/"
mkdir "$stage/BoardLayerVolumes"
cp "$@" "$stage/BoardLayerVolumes/"
find "$stage" -type d -exec chmod 0755 {} + -o -type f -exec chmod 0644 {} +
tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner --format=gnu \
    -C "$stage" -cf - $(cd "$stage" && LC_ALL=C ls -A) | gzip -n -9 > "$out.tmp"
mv "$out.tmp" "$out"
