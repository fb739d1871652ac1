#!/usr/bin/env bash
# Remakes the gel viewer's pictures in docs/: the window on both ladders
# (under Xvfb with a small window manager, so the caption shows) and the
# exported bitmap converted to PNG. Run after a build into build-tests/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh xvfb xauth imagemagick xdotool x11-utils openbox
build=${BUILD:-build-tests}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The lambda example with lower thresholds: a few dozen products.
"$build/cli/tavo-cli" run --primer1 GATGAGTTCGTGTCCGTACAACTGG --primer2 GGTTATCGAAATCAGCCACAGCGCC \
  --template examples/lambda.fa --up-threshold 0.78 --down-threshold 0.78 --pa-threshold 0.6 \
  --output "$work/lambda.txt" 2>/dev/null
"$build/cli/tavo-cli" gel "$work/lambda.txt" --output "$work/export.bmp"
convert "$work/export.bmp" docs/lanora-export.png

cat >"$work/shots.sh" <<'SHOTS'
#!/usr/bin/env bash
set -euo pipefail
build=$1 result=$2
openbox >/dev/null 2>&1 &
wm=$!
sleep 1
"$build/gelview/lanora" "$result" 2>/dev/null &
viewer=$!
sleep 2
wid=$(xdotool search --sync --onlyvisible --name '^Lanora$' | head -1)
x=$(xwininfo -id "$wid" | awk '/Absolute upper-left X/ {print $4}')
y=$(xwininfo -id "$wid" | awk '/Absolute upper-left Y/ {print $4}')
read -r w h < <(xwininfo -id "$wid" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
read -r l r t b < <(xprop -id "$wid" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
shot() { import -window root -crop $((w + l + r))x$((h + t + b))+$((x - l))+$((y - t)) +repage "$1"; }
shot docs/lanora-small.png
xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool key --window "$wid" alt+v
sleep 0.5
xdotool key l
sleep 0.7
shot docs/lanora-large.png
kill "$viewer" "$wm"
SHOTS
xvfb-run -a -s '-screen 0 1280x1024x24' bash "$work/shots.sh" "$build" "$work/lambda.txt"
echo "wrote docs/lanora-small.png docs/lanora-large.png docs/lanora-export.png"
