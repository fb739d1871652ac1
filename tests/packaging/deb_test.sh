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
for program in "$@"; do
  grep -qx "./usr/share/man/man1/$program.1.gz" <<<"$contents" || fail "no man page of $program"
done
# What Debian asks of every package's documentation folder.
grep -qx './usr/share/doc/tavo/copyright' <<<"$contents" || fail "no copyright file"
grep -qx './usr/share/doc/tavo/changelog.gz' <<<"$contents" || fail "no changelog.gz"
# The shared libraries come along as dependencies.
for lib in libc6 libstdc++6 zlib1g; do
  grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
for program in "$@"; do
  case $program in tavo | lanora)
    grep -q 'libqt6widgets6' <<<"$depends" || fail "Depends lacks the Qt libraries: $depends"
    # The font the dialogs are laid out for.
    [ "$(dpkg-deb -f "$deb" Recommends)" = fonts-liberation ] || fail "Recommends lacks fonts-liberation" ;;
  esac
done
dpkg-deb -x "$deb" "$out/root"
# The changelog's latest entry is this package's version.
package_version=$(dpkg-deb -f "$deb" Version)
latest=$(gzip -dc "$out/root/usr/share/doc/tavo/changelog.gz" | head -n1)
[ "$latest" = "tavo ($package_version) unstable; urgency=medium" ] ||
  fail "the changelog's latest entry \"$latest\" is not version $package_version"
version=$("$out/root/usr/bin/tavo-cli" --version) || fail "unpacked tavo-cli failed"
[ "$version" = "tavo-cli $package_version" ] || fail "unpacked tavo-cli: $version, package $package_version"
for form in -V version; do
  [ "$("$out/root/usr/bin/tavo-cli" $form)" = "$version" ] || fail "tavo-cli $form differs from --version"
done
# The man page states the same version.
gzip -dc "$out/root/usr/share/man/man1/tavo-cli.1.gz" | grep -q "$package_version" ||
  fail "the man page of tavo-cli does not state version $package_version"
# The licence: MIT (Debian's name for it is Expat), its text in copyright.
grep -q '^License: Expat$' "$out/root/usr/share/doc/tavo/copyright" || fail "copyright lacks the licence"
grep -q 'Permission is hereby granted, free of charge' "$out/root/usr/share/doc/tavo/copyright" ||
  fail "copyright lacks the licence's text"
echo "$(basename "$deb"): Depends: $depends"
