#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: once in a normal
# build, once under AddressSanitizer + UndefinedBehaviorSanitizer, once
# under ThreadSanitizer (a race reported in the project's code fails it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# intercept_tls_get_addr=0: the sanitizer runtime of GCC 12 guesses the
# size of a library's thread-local block from bytes before it and, on
# glibc 2.36, now and then takes a huge one for it and dies mapping its
# shadow (seen when a picture-loading thread first enters the JPEG
# library). Those blocks are ordinary heap blocks to the sanitizer anyway.
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp:second_deadlock_stack=1:intercept_tls_get_addr=0"

# Light optimisation and little debug info keep the builds quick on
# small machines; the libraries doing the heavy work are optimised anyway.
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1
(cd build && ctest -j"$(nproc)" --output-on-failure)

bash scripts/build.sh build-asan -DFOTOREEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -g1"
(cd build-asan && ctest -j"$(nproc)" --output-on-failure)

bash scripts/build.sh build-tsan -DFOTOREEL_TSAN=ON -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -g1"
(cd build-tsan && ctest -j"$(nproc)" --output-on-failure)
