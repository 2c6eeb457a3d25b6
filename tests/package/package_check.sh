#!/usr/bin/env bash
# Builds the .deb from this build tree and checks it as a user's machine
# would meet it: its files, its dependencies, lintian, the desktop file and
# AppStream data, and the unpacked program stabilising a generated clip.
#   package_check.sh SOURCE_DIR BUILD_DIR WORK_DIR VERSION SANITIZE
# Exits 77 (skipped) for a sanitizer build, which is no build to package.
set -uo pipefail
source_dir=$1 build_dir=$2 work=$3 version=$4 sanitize=$5
if [ -n "$sanitize" ]; then
  echo "a $sanitize sanitizer build is not packaged"
  exit 77
fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$work" && mkdir -p "$work" || exit 1
deb=$("$source_dir/scripts/package.sh" --no-build "$build_dir" "$work/out" | tail -n 1) || { echo "packaging failed"; exit 1; }
[ "$(basename "$deb")" = "steadify_${version}_$(dpkg --print-architecture).deb" ] || fail "package file $deb"
[ -z "$(find "$work/out" -mindepth 1 -maxdepth 1 ! -name '*.deb')" ] || fail "packaging left $(ls -A "$work/out")"

# Its files.
listing=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
for file in /usr/bin/steadify /usr/bin/steadify-cli /usr/share/applications/steadify.desktop \
    /usr/share/icons/hicolor/48x48/apps/steadify.png /usr/share/icons/hicolor/128x128/apps/steadify.png \
    /usr/share/icons/hicolor/256x256/apps/steadify.png /usr/share/man/man1/steadify-cli.1.gz \
    /usr/share/man/man1/steadify.1.gz /usr/share/bash-completion/completions/steadify-cli \
    /usr/share/doc/steadify/copyright /usr/share/doc/steadify/changelog.gz; do
  grep -qxF "$file" <<<"$listing" || fail "the package lacks $file"
done
grep -qE '^/usr/share/metainfo/[^/]+\.metainfo\.xml$' <<<"$listing" || fail "the package lacks its metainfo"

# Its version and dependencies: the FFmpeg libraries the engine opens at run
# time are as much dependencies as Qt, which the window links.
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for package in libavutil57 libavcodec59 libavformat59 libavfilter8 libavdevice59 libswscale6 libswresample4 \
    libqt6widgets6 libc6 fonts-noto-cjk; do
  grep -qE "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package"
done
grep -qE 'libavfilter8 \(>= [^)]+\)' <<<"$depends" || fail "Depends has no computed version for libavfilter8"

# lintian: no errors (its warnings are shown).
lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges'
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "lintian found errors"

root=$work/root
dpkg-deb -x "$deb" "$root" || { echo "cannot unpack $deb"; exit 1; }
desktop-file-validate "$root/usr/share/applications/steadify.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml || fail "appstreamcli validate"
man -l --warnings "$root/usr/share/man/man1/steadify-cli.1.gz" >/dev/null 2>"$work/man.err"
grep -v "can't break line\|cannot adjust line" "$work/man.err" && fail "the manual page has groff warnings"

# The unpacked program, with the system's FFmpeg libraries.
cli=$root/usr/bin/steadify-cli
"$cli" --version >"$work/version.txt" || fail "steadify-cli --version exits $?"
cat "$work/version.txt"
[ "$(head -n 1 "$work/version.txt")" = "steadify-cli $version" ] || fail "--version: $(head -n 1 "$work/version.txt")"
grep -qE '^  avfilter +8\.[0-9]+\.[0-9]+ +/' "$work/version.txt" || fail "--version shows no loaded libavfilter"
# The manual page covers every command and every option its help names.
manual=$(MANWIDTH=1000 man -l "$root/usr/share/man/man1/steadify-cli.1.gz" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS 'EXIT STATUS' EXAMPLES; do
  grep -qx "$section" <<<"$manual" || fail "the manual page has no $section"
done
commands=$("$cli" --help | sed -n '/^Commands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }')
[ -n "$commands" ] || fail "steadify-cli --help lists no commands"
for command in '' $commands; do
  [ -z "$command" ] || grep -qE "^   $command( |$)" <<<"$manual" || fail "the manual page has no command $command"
  for option in $("$cli" $command --help | grep -oE -- '(^| )--?[a-z][a-z_-]*' | sort -u); do
    grep -qF -- "$option" <<<"$manual" || fail "the manual page lacks $option (${command:-global})"
  done
done

clip_dir=$work/clip
mkdir -p "$clip_dir"
"$cli" transcode -nostats -loglevel error -f lavfi -i "testsrc2=size=160x120:rate=25:duration=2" \
  -vf "crop=w=128:h=96:x='16+8*sin(n)':y='12+6*cos(n*1.3)'" -c:v libx264 -pix_fmt yuv420p \
  "$clip_dir/clip.mp4" || fail "the unpacked program cannot write a clip"
"$cli" stabilize "$clip_dir/clip.mp4" </dev/null || fail "the unpacked program cannot stabilise"
[ -s "$clip_dir/clip_steadify.mp4" ] || fail "no clip_steadify.mp4"

if [ "$failures" -gt 0 ]; then
  echo "$failures package check(s) failed"
  exit 1
fi
echo "package checks passed"
