#!/usr/bin/env bash
# Remakes the desktop program's pictures in docs/ (tavo-main.png,
# tavo-options-menu.png, tavo-after-run.png, tavo-gel.png, tavo-gel-placed.png,
# tavo-long-template.png, tavo-help.png): the lambda example filled in, after
# its run, the gel window after "&Run Gel" and where it opens, a long template
# path and the manual, under Xvfb (a 1920 x 1080 screen, room for the gel
# window beside the dialog) with a small window manager so the captions show.
# Run after a build into build-tests/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh xvfb xauth openbox
build=${BUILD:-build-tests}
cmake --build "$build" --target tavo-screenshots
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/shots.sh" <<'SHOTS'
#!/usr/bin/env bash
set -euo pipefail
openbox >/dev/null 2>&1 &
wm=$!
sleep 1
"$1/tests/app/tavo-screenshots" docs ${2:+"$2"}
kill "$wm"
SHOTS
[ -z "${CHECKS:-}" ] || mkdir -p "$CHECKS"
xvfb-run -a -s '-screen 0 1920x1080x24' bash "$work/shots.sh" "$build" "${CHECKS:-}"
echo "wrote docs/tavo-main.png docs/tavo-options-menu.png docs/tavo-after-run.png docs/tavo-gel.png docs/tavo-gel-placed.png"
echo "      docs/tavo-long-template.png docs/tavo-help.png"
