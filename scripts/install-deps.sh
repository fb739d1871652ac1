#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the desktop programs
# need, when any is missing. Safe to run again. With package names as
# arguments, installs those instead (for the scripts that need more tools).
set -euo pipefail
packages=("$@")
[ ${#packages[@]} -gt 0 ] || packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  zlib1g-dev liblzma-dev libbz2-dev libzstd-dev libisal-dev
  valgrind
  groff-base
  locales
  desktop-file-utils dpkg-dev file
  clang libclang-rt-14-dev time
  xvfb xauth fonts-liberation
  snakemake python3-matplotlib python3-jsonschema kleborate-examples kaptive-example
  slurm-wlm slurmctld slurmd slurm-client munge
  bedtools samtools
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
