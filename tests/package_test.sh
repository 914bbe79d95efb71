#!/usr/bin/env bash
# Builds the Debian package from a built tree, unpacks it into a scratch root and checks that a
# desktop finds everything where it looks: the program, its entry, its icon, its manual page and
# its metainfo for software centres; that the package depends on the libraries the program needs;
# that it carries its licence and changelog, passes lintian, and holds no time but its release's.
#   package_test.sh BUILD_DIR [CPACK [CMAKE]]
set -euo pipefail
build=$(cd "$1" && pwd)
cpack=${2:-cpack}
cmake=${3:-cmake}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The package as a user builds it: without a SOURCE_DATE_EPOCH of the caller's.
env -u SOURCE_DATE_EPOCH "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" \
  >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log" >&2; echo "FAIL: cpack -G DEB" >&2; exit 1; }
debs=("$scratch"/out/glimmerdeck_*.deb)
[[ -f "${debs[0]}" ]] || { echo "FAIL: no .deb written" >&2; exit 1; }
deb=${debs[0]}
root="$scratch/root"
dpkg-deb -x "$deb" "$root"

# The program, and that it starts from where it was unpacked.
program="$root/usr/bin/glimmerdeck"
# Its --help and --version need no display at all.
if [[ -x "$program" ]]; then
  "$here/command_line_test.sh" "$program" "$(dpkg-deb -f "$deb" Version)" || fail "the program's command line"
else
  fail "no program at usr/bin/glimmerdeck"
fi

# The decoding helper, without the probes of its test build: nothing in it tries what its sandbox
# refuses. (grep -a reads the binary's text as strings(1) would.)
decoder="$root/usr/libexec/glimmerdeck/glimmerdeck-decoder"
if [[ -x "$decoder" ]]; then
  ! grep -aq -e '--try' -e '/etc/passwd' "$decoder" || fail "the installed decoding helper holds the test probes"
  [[ ! -e "$root/usr/libexec/glimmerdeck/glimmerdeck-decoder-probes" ]] || fail "the test build of the helper is packaged"
else
  fail "no decoding helper at usr/libexec/glimmerdeck/glimmerdeck-decoder"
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
for lib in libqt6core6 libqt6gui6 libqt6widgets6 libqt6opengl6 libqt6dbus6; do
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

# The licence, in Debian's machine-readable copyright format, with the text of LICENSE.
copyright="$root/usr/share/doc/glimmerdeck/copyright"
if [[ -f "$copyright" ]]; then
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' "$copyright" \
    || fail "the copyright file is not in the machine-readable format"
  grep -q '^License: MIT$' "$copyright" || fail "the copyright file names no MIT licence"
  # The stand-alone licence paragraph, unfolded (" ." is an empty line), against LICENSE's text.
  text=$(awk '/^License: MIT$/ {n++} n == 2 && /^ / {sub(/^ /, ""); print $0 == "." ? "" : $0}' "$copyright")
  [[ "$text" == "$(sed -n '/^Permission/,$p' "$source_dir/LICENSE")" ]] \
    || fail "the licence text in the copyright file is not LICENSE's"
else
  fail "no copyright file at usr/share/doc/glimmerdeck/copyright"
fi

# The changelog: a native package's, its latest entry the package's version, signed by its maintainer.
changelog="$root/usr/share/doc/glimmerdeck/changelog.gz"
if [[ -f "$changelog" ]]; then
  zcat "$changelog" >"$scratch/changelog"
  [[ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)" == "$(dpkg-deb -f "$deb" Version)" ]] \
    || fail "the changelog's latest entry is not version $(dpkg-deb -f "$deb" Version)"
  [[ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Maintainer)" == "$(dpkg-deb -f "$deb" Maintainer)" ]] \
    || fail "the changelog is not signed by the package's maintainer"
else
  fail "no changelog at usr/share/doc/glimmerdeck/changelog.gz"
fi

# The metainfo, validated as installed (which finds the desktop entry it launches), without network:
# that leaves out only whether the addresses it names answer, and it names none unless the build is
# given a screenshot's. Its id's top-level domain is the reserved .invalid (see app/CMakeLists.txt),
# which the validator's list of domains does not know; every other remark fails the test.
appstream=(--no-net --strict --override=cid-maybe-not-rdns=pedantic)
metainfos=("$root"/usr/share/metainfo/*.metainfo.xml)
if [[ -f "${metainfos[0]}" ]]; then
  metainfo=${metainfos[0]}
  appstreamcli validate-tree "${appstream[@]}" "$root" || fail "appstreamcli validate-tree"
  grep -q '<launchable type="desktop-id">glimmerdeck.desktop</launchable>' "$metainfo" \
    || fail "the metainfo does not launch glimmerdeck.desktop"
  grep -q '<project_license>MIT</project_license>' "$metainfo" || fail "the metainfo's licence is not MIT"
  grep -q '<metadata_license>CC0-1.0</metadata_license>' "$metainfo" || fail "the metainfo's own licence is not CC0-1.0"
  grep -q "<release version=\"$(dpkg-deb -f "$deb" Version)\"" "$metainfo" \
    || fail "the metainfo's release is not the package's version"
  # A build given a screenshot address adds the screenshot entry: valid too.
  "$cmake" -DTEMPLATE="$source_dir/app/resources/glimmerdeck.metainfo.xml.in" \
    -DOUTPUT="$scratch/shot.metainfo.xml" -DID="$(basename "$metainfo" .metainfo.xml)" -DVERSION=1.0 \
    -DDATE=2026-01-01 "-DSCREENSHOT_URL=https://glimmerdeck.invalid/shot.png?size=1&kind=png" \
    -P "$source_dir/cmake/Metainfo.cmake" || fail "the metainfo with a screenshot is not written"
  grep -q '<image>https://glimmerdeck.invalid/shot.png?size=1&amp;kind=png</image>' "$scratch/shot.metainfo.xml" \
    || fail "the screenshot's address is not in the metainfo, escaped"
  appstreamcli validate "${appstream[@]}" "$scratch/shot.metainfo.xml" || fail "the metainfo with a screenshot"
else
  fail "no metainfo under usr/share/metainfo"
fi

# Debian's own checker: any error or warning fails.
lintian_status=0
lintian_out=$(lintian --fail-on error,warning --tag-display-limit 0 "$deb" 2>&1) || lintian_status=$?
grep -v '^running with root privileges' <<<"$lintian_out" >&2 || true
[[ $lintian_status -eq 0 ]] || fail "lintian finds errors or warnings (above)"

# Reproducible: every time in the package is the latest changelog entry's, in the tar and ar
# entries (the gzip headers are lintian's). Two full builds in two folders are compared by
# tools/check-reproducible.sh, which takes minutes.
epoch=$(dpkg-parsechangelog -l "$scratch/changelog" -S Timestamp 2>/dev/null || echo unknown)
expected=$(TZ=UTC date -d "@$epoch" '+%F %T' 2>/dev/null || echo "no date")
times=$( {
  dpkg-deb --ctrl-tarfile "$deb" | TZ=UTC tar -tv --full-time
  dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -tv --full-time
} | awk '{print $4, $5}' | sort -u)
[[ "$times" == "$expected" ]] || fail "the package's files are not all dated $expected: $(tr '\n' ',' <<<"$times")"
ar_times=$(TZ=UTC LC_ALL=C ar tv "$deb" | awk '{print $4, $5, $6, $7}' | sort -u)
[[ "$ar_times" == "$(TZ=UTC LC_ALL=C date -d "@$epoch" '+%b %e %H:%M %Y' | tr -s ' ')" ]] \
  || fail "the package's members are dated $ar_times, not $expected"

if [[ $failures -gt 0 ]]; then
  echo "$failures check(s) failed; package contents:" >&2
  dpkg-deb -c "$deb" >&2
  exit 1
fi
echo "package $(basename "$deb"): all in place"
