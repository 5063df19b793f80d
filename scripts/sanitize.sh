#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-sanitize/ and runs the test suite there; arguments go to ctest,
# as with ./test.sh (scripts/sanitize.sh -R Journal). Not part of ./test.sh:
# the suite takes a few times as long so. The Windows builds, which the
# sanitizers do not reach, and their tests under Wine are left out.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-sanitize
jobs=${SANITIZE_JOBS:-$(nproc)}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREPACK_SANITIZE=ON -DREPACK_WINDOWS_TESTS=OFF
cmake --build "$build" --parallel "$jobs"

# A report ends the program with a status neither the tool's commands nor
# the tests' killable tool (99) give, so that a test expecting a failure's
# status cannot take one for it.
# Whole stacks, so that the leaks of libraries outside the project match
# their suppressions. (strict_string_checks would take libxkbcommon-x11's
# strndup of names that are not NUL-terminated, which is allowed, for an
# overflow.)
export ASAN_OPTIONS=${ASAN_OPTIONS:-exitcode=86:detect_stack_use_after_return=1:fast_unwind_on_malloc=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-exitcode=87:print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/sanitize-leaks.supp:print_suppressions=0}
cd "$build"
ctest --output-on-failure --parallel "$jobs" "$@"
