#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite.
#   ./test.sh             RelWithDebInfo build (assertions on) in build/
#   ./test.sh --sanitize  the same in an AddressSanitizer+UBSan build in build-asan/
#   ./test.sh --tsan      ThreadSanitizer build in build-tsan/
# Extra arguments after -- go to ctest (e.g. ./test.sh -- -L runtime).
set -euo pipefail
cd "$(dirname "$0")"

sanitize=""
builddir=build
ctest_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize=address; builddir=build-asan ;;
    --tsan) sanitize=thread; builddir=build-tsan ;;
    --) shift; ctest_args=("$@"); break ;;
    *) echo "usage: $0 [--sanitize|--tsan] [-- ctest args]" >&2; exit 2 ;;
  esac
  shift
done

./scripts/install-deps.sh

cmake -S . -B "$builddir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSTEADIFY_BUILD_TESTS=ON -DSTEADIFY_SANITIZE="$sanitize"
cmake --build "$builddir" --parallel "$(nproc)"

export QT_QPA_PLATFORM=offscreen
if [ "$sanitize" = thread ]; then
  # Calls from the uninstrumented libraries into the interceptors are not
  # checked (tests/tsan.supp says why); our own code always is.
  export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp ignore_noninstrumented_modules=1 ${TSAN_OPTIONS:-}"
fi
if [ "$sanitize" = address ]; then
  # Full stacks through the uninstrumented libraries, so the suppressions
  # can name the library function an allocation was made in.
  export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:${ASAN_OPTIONS:-}"
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
fi
cd "$builddir"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 "${ctest_args[@]}"
