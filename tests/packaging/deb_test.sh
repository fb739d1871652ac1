#!/usr/bin/env bash
# Builds the Debian package of the build and checks its contents and
# declared dependencies, then runs tavo-cli from the unpacked package.
#   deb_test.sh BUILD_DIR PROGRAM...
set -euo pipefail
build=$1
shift
out=$(mktemp -d /tmp/tavo-deb-XXXXXX)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$out/cpack.log")"
deb=$(ls "$out"/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for program in "$@"; do
  grep -qx "./usr/bin/$program" <<<"$contents" || fail "usr/bin/$program is not in the package"
done
grep -qx './usr/share/man/man1/tavo-cli.1.gz' <<<"$contents" || fail "no man page in the package"
# The shared libraries come along as dependencies.
for lib in libc6 libstdc++6 zlib1g; do
  grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
for program in "$@"; do
  case $program in tavo | lanora)
    grep -q 'libqt6widgets6' <<<"$depends" || fail "Depends lacks the Qt libraries: $depends" ;;
  esac
done
dpkg-deb -x "$deb" "$out/root"
version=$("$out/root/usr/bin/tavo-cli" --version) || fail "unpacked tavo-cli failed"
grep -q '^tavo-cli ' <<<"$version" || fail "unpacked tavo-cli: $version"
echo "$(basename "$deb"): Depends: $depends"
