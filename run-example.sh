#!/usr/bin/env bash
# Builds the programs and runs the shipped example: phage lambda with a primer
# pair that gives one 500 bp product.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVO_BUILD_TESTS=OFF >/dev/null
cmake --build build
./build/cli/tavo-cli run \
  --primer1 "$(sed -n 1p examples/lambda-primers.txt)" \
  --primer2 "$(sed -n 2p examples/lambda-primers.txt)" \
  --template examples/lambda.fa --output lambda-result.txt
echo
echo "Products (lambda-result.txt):"
sed -n '1,/^#/p' lambda-result.txt | tr -d '\r' | cut -f1-8
if [ -x build/gelview/lanora ]; then
  ./build/cli/tavo-cli gel lambda-result.txt --output lambda-gel.png
  echo "Gel picture: lambda-gel.png (view it in the window: build/gelview/lanora lambda-result.txt)"
fi
