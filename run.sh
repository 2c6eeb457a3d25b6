#!/usr/bin/env bash
# Installs what is missing, builds Steadify and runs its main job.
#   ./run.sh [VIDEO]
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --parallel "$(nproc)" --target steadify-cli

cli=build/cli/steadify-cli
echo "Steadify is not yet able to stabilise a video: the transcoding engine is still being built."
echo "What the command-line tool can do today:"
echo
"$cli" --version
"$cli" --help
echo
echo "\$ steadify-cli libs --versions    # the FFmpeg libraries it loads at run time"
"$cli" libs --versions
echo
echo "\$ steadify-cli libs --filters | grep -E 'vidstab|unsharp'    # the filters stabilising will use"
"$cli" libs --filters | grep -E 'vidstab|unsharp'
