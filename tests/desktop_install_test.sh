#!/bin/sh
# Installs the build into a temporary prefix and checks the desktop files with their
# validators and the list type in the MIME database made there, uninstalls it with
# scripts/uninstall.sh (nothing may be left), then builds the Debian package and checks
# its contents and dependencies.
#   desktop_install_test.sh BUILD_DIR
set -eu
build=$1
id=ru.zolvane.MD5Zolvane
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
repo=$(cd "$(dirname "$0")/.." && pwd)

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/MD5_Zolvane share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
         share/icons/hicolor/scalable/apps/$id.svg share/man/man1/MD5_Zolvane.1.gz \
         share/mime/packages/$id.xml share/doc/md5-zolvane/install_manifest.txt; do
  [ -f "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
for size in 16 32 48 64 128 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
  [ -f "$png" ] || { echo "not installed: $png"; exit 1; }
  # a PNG of the right size: width and height in the IHDR chunk
  dims=$(od -An -tu4 --endian=big -j16 -N8 "$png" | tr -s ' ' | sed 's/^ //')
  [ "$dims" = "$size $size" ] || { echo "$png is not ${size}x${size}: $dims"; exit 1; }
done
desktop-file-validate "$prefix/share/applications/$id.desktop"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/$id.metainfo.xml" >/dev/null \
  || appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml"
grep -q '^Exec=MD5_Zolvane %f$' "$prefix/share/applications/$id.desktop" || { echo "no Exec with %f"; exit 1; }
grep -q '^MimeType=text/x-md5sum;$' "$prefix/share/applications/$id.desktop" || { echo "no MimeType"; exit 1; }
# The install made the prefix's MIME database and menu cache: the list type by its names,
# a kind of text, opened by the entry.
for glob in '\*\.md5' '\*\.md5sum' 'Info_md5\.txt'; do
  grep -qi ":text/x-md5sum:$glob\(:\|\$\)" "$prefix/share/mime/globs2" || { echo "no glob $glob in the MIME database"; exit 1; }
done
grep -q '^text/x-md5sum text/plain$' "$prefix/share/mime/subclasses" || { echo "text/x-md5sum is no text/plain"; exit 1; }
grep -q "^text/x-md5sum=$id.desktop;" "$prefix/share/applications/mimeinfo.cache" || { echo "no entry opens text/x-md5sum"; exit 1; }
# Every file the manifest names is there; after the uninstall nothing is left at all.
while IFS= read -r f; do [ -f "$f" ] || { echo "in the manifest, not installed: $f"; exit 1; }; done \
  <"$prefix/share/doc/md5-zolvane/install_manifest.txt"
sh "$repo/scripts/uninstall.sh" "$prefix" >/dev/null
if [ -e "$prefix" ]; then echo "left after scripts/uninstall.sh: $(find "$prefix" | head -n 5)"; exit 1; fi

# The package: its files and the dependencies dpkg-shlibdeps found.
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/md5-zolvane_*.deb | head -n 1)
contents=$(dpkg-deb -c "$deb")
echo "$contents" | grep -q "install_manifest" && { echo "the package holds an install manifest"; exit 1; }
for f in ./usr/bin/MD5_Zolvane ./usr/share/applications/$id.desktop ./usr/share/metainfo/$id.metainfo.xml \
         ./usr/share/mime/packages/$id.xml \
         ./usr/share/icons/hicolor/256x256/apps/$id.png ./usr/share/man/man1/MD5_Zolvane.1.gz \
         ./usr/share/doc/md5-zolvane/copyright ./usr/share/doc/md5-zolvane/changelog.Debian.gz; do
  echo "$contents" | grep -q " $f\$" || { echo "not in the package: $f"; exit 1; }
done
# The manual page and the changelog as gzip -9n writes them: no name, no time stamp.
mkdir "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in man/man1/MD5_Zolvane.1.gz doc/md5-zolvane/changelog.Debian.gz; do
  header=$(od -An -tx1 -N8 "$prefix/share/$f" | tr -d ' ')
  [ "$header" = 1f8b080000000000 ] || { echo "$f is not gzip -n output: $header"; exit 1; }
done
[ "$(dpkg-deb -f "$deb" Version)" = "$(sed -n '1s/.*(\(.*\)).*/\1/p' "$(dirname "$0")/../packaging/changelog")" ] \
  || { echo "the package's version is not the changelog's"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libc6; do
  echo "$depends" | grep -q "$lib" || { echo "missing dependency $lib in: $depends"; exit 1; }
done
echo "installed and packaged: $(basename "$deb") ($depends)"
