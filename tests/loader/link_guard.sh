#!/usr/bin/env bash
# Fails when a built target depends on the FFmpeg libraries at link time: the
# libraries are loaded at run time and called through the bound table only.
#   link_guard.sh ARCHIVE|BINARY...
# Static archives (*.a: the core's layers) are checked for direct calls,
# every other file for its dynamic dependencies and symbols.
set -euo pipefail

archives=()
binaries=()
for file in "$@"; do
  case "$file" in
    *.a) archives+=("$file") ;;
    *) binaries+=("$file") ;;
  esac
done
status=0

# The names of nm's undefined entries ("U name" or "w name"), without the
# member headers of an archive or symbol versions.
undefined_names() { awk '$1 == "U" || $1 == "w" { sub(/@.*/, "", $2); print $2 }'; }
ffmpeg_libs='lib(av(util|codec|format|filter|device)|sw(scale|resample)|postproc)\.so'
ffmpeg_symbols='^(av_|avcodec_|avformat_|avfilter_|avdevice_|avio_|avutil_|sws_|swr_|swscale_|swresample_|avsubtitle_)'

for file in "$@"; do
  [ -f "$file" ] || { echo "link guard: $file does not exist"; exit 1; }
done

for binary in "${binaries[@]}"; do
  if needed=$(readelf -d "$binary" | grep NEEDED | grep -E "$ffmpeg_libs"); then
    echo "link guard: $binary depends on an FFmpeg library:"
    echo "$needed"
    status=1
  fi
  if undefined=$(nm -D --undefined-only "$binary" | undefined_names | grep -E "$ffmpeg_symbols"); then
    echo "link guard: $binary needs FFmpeg symbols:"
    echo "$undefined"
    status=1
  fi
done

for archive in "${archives[@]}"; do
  if undefined=$(nm --undefined-only "$archive" | undefined_names | grep -E "$ffmpeg_symbols"); then
    echo "link guard: $archive calls FFmpeg functions directly:"
    echo "$undefined" | sort -u
    status=1
  fi
done

[ "$status" -eq 0 ] && echo "link guard: ${#binaries[@]} binaries and ${#archives[@]} archives are free of FFmpeg link dependencies"
exit "$status"
