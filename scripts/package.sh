#!/usr/bin/env bash
# Builds the Debian package of Steadify (CPack's DEB generator over a CMake
# build tree; the run-time dependencies are computed by dpkg-shlibdeps).
#   scripts/package.sh                       build build-deb/ and package it into dist/
#   scripts/package.sh --no-build BUILD OUT  package the already built tree BUILD into OUT
# Prints the path of the .deb on its last line.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" = --no-build ]; then
  [ $# -eq 3 ] || { echo "usage: $0 [--no-build BUILD_DIR OUT_DIR]" >&2; exit 2; }
  build_dir=$(cd "$2" && pwd)
  out_dir=$3
elif [ $# -eq 0 ]; then
  "$source_dir/scripts/install-deps.sh"
  build_dir=$source_dir/build-deb
  out_dir=$source_dir/dist
  # One date for the manual, the AppStream release and the changelog: the
  # last commit's, so that packaging the same commit gives the same files.
  if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
    SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct)
    export SOURCE_DATE_EPOCH
  fi
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSTEADIFY_BUILD_TESTS=OFF -DSTEADIFY_BUILD_GUI=ON -DSTEADIFY_SANITIZE=
  cmake --build "$build_dir" --parallel "$(nproc)"
else
  echo "usage: $0 [--no-build BUILD_DIR OUT_DIR]" >&2
  exit 2
fi

if grep -Eq '^STEADIFY_SANITIZE:STRING=.+' "$build_dir/CMakeCache.txt"; then
  echo "package.sh: $build_dir is a sanitizer build; package a plain build" >&2
  exit 1
fi

mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)
# A package that failed half-way must not look finished: CPack writes it in
# its own folder, and only a complete .deb is moved into OUT_DIR.
staging=$(mktemp -d "$out_dir/.cpack.XXXXXX")
cpack_pid=''
cleanup() {
  # Interrupted: stop cpack and the tools it runs before their folder goes,
  # or they write on into it.
  if [ -n "$cpack_pid" ]; then
    kill -TERM -- "-$cpack_pid" 2>/dev/null || true
    wait "$cpack_pid" 2>/dev/null || true
  fi
  rm -rf "$staging"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
set -m  # cpack in a process group of its own, stopped as a whole
(cd "$build_dir" && exec cpack -G DEB -B "$staging" --config "$build_dir/CPackConfig.cmake") >&2 &
cpack_pid=$!
set +m
wait "$cpack_pid" || { status=$?; cpack_pid=''; exit "$status"; }
cpack_pid=''
debs=("$staging"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "package.sh: cpack made no .deb" >&2; exit 1; }
mv -f "${debs[0]}" "$out_dir/"
echo "$out_dir/$(basename "${debs[0]}")"
