#!/usr/bin/env bash
# Builds the Debian package from a built tree, unpacks it into a scratch root and checks that a
# desktop finds everything where it looks: the program, its entry, its icon and its manual page,
# and that the package depends on the libraries the program needs.
#   package_test.sh BUILD_DIR [CPACK]
set -euo pipefail
build=$(cd "$1" && pwd)
cpack=${2:-cpack}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 \
  || { cat "$scratch/cpack.log" >&2; echo "FAIL: cpack -G DEB" >&2; exit 1; }
debs=("$scratch"/out/glimmerdeck_*.deb)
[[ -f "${debs[0]}" ]] || { echo "FAIL: no .deb written" >&2; exit 1; }
deb=${debs[0]}
root="$scratch/root"
dpkg-deb -x "$deb" "$root"

# The program, and that it starts from where it was unpacked.
program="$root/usr/bin/glimmerdeck"
if [[ -x "$program" ]]; then
  version=$(QT_QPA_PLATFORM=offscreen "$program" --version 2>&1) || fail "glimmerdeck --version: $version"
  [[ "$version" == *"$(dpkg-deb -f "$deb" Version)"* ]] || fail "--version says '$version'"
else
  fail "no program at usr/bin/glimmerdeck"
fi

# The desktop entry: valid, offered for JPEG files and not for folders (it would become the program
# that opens every folder on a desktop without its own default), given file paths, with an icon.
entry="$root/usr/share/applications/glimmerdeck.desktop"
if [[ -f "$entry" ]]; then
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$entry" || fail "desktop-file-validate"
  else
    echo "note: desktop-file-validate missing (desktop-file-utils); the entry is checked by hand only" >&2
  fi
  mime=$(sed -n 's/^MimeType=//p' "$entry")
  [[ ";$mime" == *";image/jpeg;"* ]] || fail "MimeType '$mime' lacks image/jpeg"
  [[ ";$mime" != *";inode/"* ]] || fail "MimeType '$mime' claims folders"
  # What a file manager's "Open with" reads: the cache of which entries take which types.
  if command -v update-desktop-database >/dev/null; then
    update-desktop-database "$root/usr/share/applications"
    cache="$root/usr/share/applications/mimeinfo.cache"
    grep -Eq '^image/jpeg=(.*;)?glimmerdeck\.desktop;' "$cache" || fail "not offered for image/jpeg"
    ! grep -Eq '^inode/[^=]*=(.*;)?glimmerdeck\.desktop;' "$cache" || fail "offered for folders"
  fi
  exec_line=$(sed -n 's/^Exec=//p' "$entry")
  [[ "$exec_line" == "glimmerdeck %F" ]] || fail "Exec is '$exec_line', not 'glimmerdeck %F'"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ]] || fail "no scalable icon '$icon'"
  for size in 48 128 256; do
    png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png"
    if [[ -f "$png" ]]; then
      # The PNG's width and height, from its header.
      dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
      [[ "$dims" == "${size}x${size}" ]] || fail "$size px icon is $dims"
    else
      fail "no ${size}x${size} icon '$icon'"
    fi
  done
else
  fail "no entry at usr/share/applications/glimmerdeck.desktop"
fi

# The manual page, gzipped, filled in.
man="$root/usr/share/man/man1/glimmerdeck.1.gz"
if [[ -f "$man" ]]; then
  gzip -t "$man" || fail "the manual page is not valid gzip"
  page=$(zcat "$man")
  grep -q '^\.TH GLIMMERDECK 1' <<<"$page" || fail "the manual page has no .TH line"
  ! grep -q '@[A-Z_]*@' <<<"$page" || fail "the manual page has unreplaced @VARIABLES@"
  grep -q '^\.SH SYNOPSIS' <<<"$page" || fail "the manual page has no synopsis"
else
  fail "no manual page at usr/share/man/man1/glimmerdeck.1.gz"
fi

# Depends: every library the program links, by the package that holds it; Qt and libjpeg by name.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
has_dep() { [[ ", $depends," == *", $1 "* || ", $depends," == *", $1,"* ]]; }
for lib in libqt6core6 libqt6gui6 libqt6widgets6 libqt6openglwidgets6; do
  has_dep "$lib" || fail "Depends lacks $lib"
done
# One dpkg -S for all of them: it is slow. Files are looked up under /lib and /usr/lib alike,
# since dpkg knows each by the one path its package gave.
needed=$(objdump -p "$program" | awk '$1 == "NEEDED" {print $2}')
resolved=$(ldd "$program") # where the loader finds each library on this system
declare -A file_of
patterns=()
for n in $needed; do
  f=$(awk -v n="$n" '$1 == n && $2 == "=>" {print $3; exit}' <<<"$resolved")
  [[ -n "$f" ]] || { fail "linked $n not found on this system"; continue; }
  f=$(readlink -f "$f")
  file_of[$n]=$f
  patterns+=("$f" "${f#/usr}")
done
owners=$(dpkg -S "${patterns[@]}" 2>/dev/null || true)
for n in "${!file_of[@]}"; do
  f=${file_of[$n]}
  pkg=$(awk -v a="$f" -v b="${f#/usr}" '$2 == a || $2 == b {sub(/:.*/, "", $1); print $1; exit}' <<<"$owners")
  [[ -n "$pkg" ]] || { fail "no package holds $n ($f)"; continue; }
  has_dep "$pkg" || fail "Depends lacks $pkg (for $n)"
done
# The pictures are decoded by libjpeg: linked directly, it is a Depends of its own (checked above);
# through Qt's JPEG plugin, it comes with libqt6gui6, which ships that plugin.
if grep -Eq '^lib(turbo)?jpeg' <<<"$needed"; then
  [[ "$depends" == *libjpeg* || "$depends" == *libturbojpeg* ]] || fail "Depends lacks libjpeg"
else
  plugin=$(dirname "${file_of[libQt6Gui.so.6]:-/usr/lib/x86_64-linux-gnu/-}")/qt6/plugins/imageformats/libqjpeg.so
  holder=$(dpkg -S "$plugin" "${plugin#/usr}" 2>/dev/null || true)
  [[ "$holder" == libqt6gui6:* ]] || fail "libqt6gui6 ships no JPEG plugin"
  [[ "$(dpkg-query -W -f='${Depends}' libqt6gui6)" == *libjpeg* ]] || fail "libqt6gui6 does not bring libjpeg"
fi

if [[ $failures -gt 0 ]]; then
  echo "$failures check(s) failed; package contents:" >&2
  dpkg-deb -c "$deb" >&2
  exit 1
fi
echo "package $(basename "$deb"): all in place"
