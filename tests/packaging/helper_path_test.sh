#!/usr/bin/env bash
# tavo-cli gel finds its helper wherever the install folders put it. The
# source is configured afresh with a bin folder two levels deep, once with an
# absolute libexec folder and once with a relative one (the second build
# recompiles only the launcher); each time the command line and its helper
# are built and installed (component cli) and the installed tavo-cli draws a
# picture. The relative install is also moved, as a whole, elsewhere.
#   helper_path_test.sh SOURCE_DIR MAIN_BUILD_DIR
set -euo pipefail
source=$1 main=$2
work=$(mktemp -d /tmp/tavo-helper-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$main/CMakeCache.txt")
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$main/CMakeCache.txt")

# install PREFIX LIBEXECDIR: configures, builds and installs with bin in
# PREFIX/opt/bin.
install() {
  # Debug: the quickest to compile; nothing here measures speed.
  cmake -S "$source" -B "$work/build" ${generator:+-G "$generator"} \
    ${compiler:+-DCMAKE_CXX_COMPILER="$compiler"} -DCMAKE_BUILD_TYPE=Debug \
    -DTAVO_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$1" -DCMAKE_INSTALL_BINDIR=opt/bin \
    -DCMAKE_INSTALL_LIBEXECDIR="$2" >"$work/configure.log" 2>&1 ||
    fail "configure failed: $(tail -20 "$work/configure.log")"
  cmake --build "$work/build" -j4 --target tavo-cli tavo-cli-gel >"$work/build.log" 2>&1 ||
    fail "build failed: $(tail -20 "$work/build.log")"
  cmake --install "$work/build" --component cli >"$work/install.log" 2>&1 ||
    fail "install failed: $(cat "$work/install.log")"
}

# draws CLI: the installed tavo-cli, run from elsewhere so that nothing is
# found through the working folder, runs the lambda example and draws it.
draws() {
  rm -f "$work/result.txt" "$work/gel.bmp"
  (cd / && "$1" run --primer1 "$(sed -n 1p "$source/examples/lambda-primers.txt")" \
    --primer2 "$(sed -n 2p "$source/examples/lambda-primers.txt")" \
    --template "$source/examples/lambda.fa" --output "$work/result.txt") 2>"$work/run.log" ||
    fail "installed $1 run failed: $(cat "$work/run.log")"
  (cd / && QT_QPA_PLATFORM=offscreen "$1" gel "$work/result.txt" --output "$work/gel.bmp") \
    2>"$work/gel.log" || fail "installed $1 gel failed: $(cat "$work/gel.log")"
  [ "$(stat -c %s "$work/gel.bmp")" = 121078 ] || fail "$1 gel wrote no 121078-byte bitmap"
  # The picture of the build under test.
  QT_QPA_PLATFORM=offscreen "$main/cli/tavo-cli" gel "$work/result.txt" --output "$work/ref.bmp"
  cmp -s "$work/gel.bmp" "$work/ref.bmp" || fail "$1 gel drew another picture than the build's"
}

# An absolute libexec folder, outside the prefix.
install "$work/a" "$work/elsewhere/helpers"
[ -x "$work/elsewhere/helpers/tavo/tavo-cli-gel" ] || fail "the helper is not in the libexec folder"
draws "$work/a/opt/bin/tavo-cli"

# A relative one, below a bin folder two levels deep; then the whole
# install moved.
install "$work/b" lib/helpers
[ -x "$work/b/lib/helpers/tavo/tavo-cli-gel" ] || fail "the helper is not in PREFIX/lib/helpers/tavo"
draws "$work/b/opt/bin/tavo-cli"
mv "$work/b" "$work/moved"
draws "$work/moved/opt/bin/tavo-cli"
echo "tavo-cli found its helper in an absolute and a relative libexec folder"
