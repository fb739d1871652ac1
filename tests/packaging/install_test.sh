#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a user gets: the
# programs in bin/, the installed tavo-cli running the lambda example, the man
# page, the desktop entries and their icons.
#   install_test.sh BUILD_DIR EXAMPLES_DIR PROGRAM...
set -euo pipefail
build=$1 examples=$2
shift 2
prefix=$(mktemp -d /tmp/tavo-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

for program in "$@"; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
  # An installed program must not find its libraries through the build tree.
  # (Output is taken whole before grep -q looks at it: with pipefail, a grep
  # that stops at its first match would fail the pipe by SIGPIPE.)
  dynamic=$(readelf -d "$prefix/bin/$program")
  if grep -Eq 'RPATH|RUNPATH' <<<"$dynamic"; then
    fail "bin/$program keeps a run path: $(grep -E 'RPATH|RUNPATH' <<<"$dynamic")"
  fi
done

# The README's pictures and the documents it links to are installed beside
# it, and the pictures those documents show beside them.
readme=$prefix/share/doc/tavo/README.md
[ -f "$readme" ] || fail "no README in share/doc/tavo"
for file in $(grep -o '](docs/[^)#]*\.\(png\|md\)[)#]' "$readme" | sed 's/^](//; s/[)#]$//' | sort -u); do
  [ -f "$prefix/share/doc/tavo/$file" ] || fail "the README shows $file, which is not installed"
done
[ -f "$prefix/share/doc/tavo/docs/manual.md" ] || fail "the manual is not installed"
for doc in "$prefix"/share/doc/tavo/docs/*.md; do
  for picture in $(grep -o '](\([^)/]*\)\.png)' "$doc" | sed 's/^](//; s/)$//' | sort -u); do
    [ -f "$prefix/share/doc/tavo/docs/$picture" ] || fail "$(basename "$doc") shows $picture, which is not installed"
  done
done

# The installed command line on the installed example (the shipped one):
# one 500 bp product at 7130-7629.
installed=$prefix/share/doc/tavo/examples
for f in lambda.fa lambda-primers.txt; do
  cmp -s "$installed/$f" "$examples/$f" || fail "share/doc/tavo/examples/$f is not the example"
done
cli=$prefix/bin/tavo-cli
work=$prefix/work
mkdir "$work"
"$cli" run --primer1 "$(sed -n 1p "$installed/lambda-primers.txt")" \
  --primer2 "$(sed -n 2p "$installed/lambda-primers.txt")" \
  --template "$installed/lambda.fa" --output "$work/result.txt" 2>"$work/log" ||
  fail "installed tavo-cli run failed: $(cat "$work/log")"
rows=$(sed -n '2,/^#/p' "$work/result.txt" | tr -d '\r' | grep -v '^#$' | cut -f2,5,6)
[ "$rows" = "$(printf '500\t7130\t7629')" ] || fail "unexpected products: $rows"
# tavo-cli gel hands over to its helper in PREFIX/libexec/tavo (it draws with Qt).
if [ -x "$prefix/libexec/tavo/tavo-cli-gel" ]; then
  QT_QPA_PLATFORM=offscreen "$cli" gel "$work/result.txt" --output "$work/gel.bmp" 2>"$work/gel.log" ||
    fail "installed tavo-cli gel failed: $(cat "$work/gel.log")"
  [ "$(head -c 2 "$work/gel.bmp")" = BM ] || fail "installed tavo-cli gel wrote no bitmap"
fi
help=$("$cli" --help) || fail "tavo-cli --help failed"
grep -q -- '--template FILE' <<<"$help" || fail "tavo-cli --help: $help"

# The man page: where man looks for it, the page of this build, formatted
# without warnings.
page=$prefix/share/man/man1/tavo-cli.1.gz
[ -f "$page" ] || page=$prefix/share/man/man1/tavo-cli.1
[ -f "$page" ] || fail "no man page in share/man/man1"
gzip -dcf "$page" | cmp -s - "$build/cli/tavo-cli.1" || fail "the installed man page is not the built one"
warnings=$(gzip -dcf "$page" | groff -man -Tutf8 -ww -z 2>&1) || fail "groff failed"
[ -z "$warnings" ] || fail "man page warnings: $warnings"
if command -v man >/dev/null; then
  page_text=$(MANPATH=$prefix/share/man man -P cat tavo-cli 2>/dev/null) || fail "man tavo-cli failed"
  grep -q 'RUN OPTIONS' <<<"$page_text" || fail "man tavo-cli: $page_text"
fi
# Every installed program has a man page, formatted without warnings.
for program in "$@"; do
  page=$prefix/share/man/man1/$program.1.gz
  [ -f "$page" ] || page=$prefix/share/man/man1/$program.1
  [ -f "$page" ] || fail "no man page for $program"
  warnings=$(gzip -dcf "$page" | groff -man -Tutf8 -ww -z 2>&1) || fail "groff failed on $page"
  [ -z "$warnings" ] || fail "$page warnings: $warnings"
  if command -v man >/dev/null; then
    found=$(MANPATH=$prefix/share/man man -w "$program" 2>/dev/null) || fail "man does not find $program"
    [ "$found" = "$page" ] || fail "man $program finds $found, not $page"
  fi
done

# Desktop entries of the desktop programs, valid, starting an installed
# program, with an icon where the icon theme looks for it.
for program in "$@"; do
  [ "$program" = tavo-cli ] && continue
  # The installed program comes up (finds its libraries, plugins and
  # resources) and stays up until it is ended.
  status=0
  QT_QPA_PLATFORM=offscreen timeout 2 "$prefix/bin/$program" >"$work/$program.log" 2>&1 ||
    status=$?
  [ "$status" = 124 ] || fail "installed $program ended by itself (status $status): $(cat "$work/$program.log")"
  [ -f "$prefix/share/doc/tavo/gel-font.md" ] || fail "the gel font's notice is not installed"
  entry=$prefix/share/applications/$program.desktop
  [ -f "$entry" ] || fail "no desktop entry for $program"
  desktop-file-validate "$entry" || fail "$entry does not validate"
  exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  [ -x "$prefix/bin/$exec" ] || fail "$entry starts $exec, which is not installed"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  found=0
  for png in "$prefix"/share/icons/hicolor/*/apps/"$icon".png; do
    [ -f "$png" ] || continue
    size=$(basename "$(dirname "$(dirname "$png")")")
    # Width and height from the PNG header must match the folder's size.
    dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{printf "%dx%d", $3*256+$4, $7*256+$8}')
    [ "$dims" = "$size" ] || fail "$png is $dims, not $size"
    found=$((found + 1))
  done
  [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] && found=$((found + 1))
  [ "$found" -gt 0 ] || fail "no icon named $icon for $program"
  [ -f "$prefix/share/icons/hicolor/48x48/apps/$icon.png" ] ||
    [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] ||
    fail "$icon has neither a 48x48 nor a scalable icon"
done
echo "installed and checked: $*"
