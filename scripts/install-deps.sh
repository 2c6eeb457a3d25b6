#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and running Steadify
# needs. Idempotent: apt-get runs only when something is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config binutils
  # FFmpeg 5.1 (headers for the build; the shared libraries are loaded at run time)
  libavutil-dev libavcodec-dev libavformat-dev libavfilter-dev libavdevice-dev
  libswscale-dev libswresample-dev
  # the camera-path planner's linear-programme solver
  coinor-libclp-dev
  # the motion estimator's image work (OpenCV 4.6: core, imgproc, video); the
  # narrow libopencv-*-dev packages hold the headers and libraries but not
  # OpenCVConfig.cmake or opencv4.pc, which only libopencv-dev ships
  libopencv-dev
  # tests
  libgtest-dev
  # the window, its CJK captions, its translations (lrelease) and a display for tests
  qt6-base-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools fonts-noto-cjk xvfb xauth
  # the Debian package and its checks (scripts/package.sh, ctest -L package)
  dpkg-dev lintian appstream desktop-file-utils bash-completion man-db gzip
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
else
  echo "install-deps: missing packages (${missing[*]}); run this script as root or install sudo" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
