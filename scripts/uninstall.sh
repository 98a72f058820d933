#!/bin/sh
# Removes what `cmake --install build --prefix PREFIX` put there: the files its manifest
# names (PREFIX/share/doc/md5-zolvane/install_manifest.txt), the desktop's caches made
# for them where nothing else is left to describe, and the folders left empty, PREFIX
# itself among them. Nothing else is touched.
#   uninstall.sh PREFIX     (as README says: scripts/uninstall.sh ~/.local)
set -eu
[ $# -eq 1 ] || { echo "usage: $0 PREFIX"; exit 2; }
prefix=$(cd "$1" 2>/dev/null && pwd) || { echo "no such folder: $1"; exit 1; }
manifest=$prefix/share/doc/md5-zolvane/install_manifest.txt
[ -f "$manifest" ] || { echo "nothing installed in $prefix (no $manifest)"; exit 1; }
folders=$(mktemp)
trap 'rm -f "$folders"' EXIT
while IFS= read -r file; do
  case $file in "$prefix"/*) ;; *) echo "left alone, outside $prefix: $file"; continue ;; esac
  [ "$file" = "$manifest" ] && continue
  rm -f "$file"
  dirname "$file" >>"$folders"
done <"$manifest"
rm -f "$manifest"
dirname "$manifest" >>"$folders"

# The MIME database and the menu's type cache, made again without the files removed; where
# no type or entry is left, the files these tools make go as well.
mime=$prefix/share/mime
if [ -d "$mime" ]; then
  if [ -n "$(ls -A "$mime/packages" 2>/dev/null)" ]; then
    if command -v update-mime-database >/dev/null 2>&1; then update-mime-database "$mime" >/dev/null 2>&1 || true; fi
  else
    for f in XMLnamespaces aliases generic-icons globs globs2 icons magic mime.cache subclasses treemagic types version; do
      rm -f "$mime/$f"
    done
    # The types' own files, which it writes in a folder per media type.
    find "$mime" -mindepth 2 -maxdepth 2 -name '*.xml' -path "$mime/*/*" ! -path "$mime/packages/*" -delete
    find "$mime" -mindepth 1 -type d >>"$folders"
  fi
fi
applications=$prefix/share/applications
if [ -f "$applications/mimeinfo.cache" ]; then
  if ls "$applications"/*.desktop >/dev/null 2>&1; then
    if command -v update-desktop-database >/dev/null 2>&1; then update-desktop-database "$applications" >/dev/null 2>&1 || true; fi
  else
    rm -f "$applications/mimeinfo.cache"
  fi
fi

# Each folder that held a removed file, and the ones above it up to PREFIX, while they are empty.
sort -u "$folders" | sort -r | while IFS= read -r dir; do
  while [ "${dir#"$prefix"/}" != "$dir" ] && rmdir "$dir" 2>/dev/null; do
    dir=$(dirname "$dir")
  done
done
rmdir "$prefix" 2>/dev/null || true
echo "uninstalled from $prefix"
