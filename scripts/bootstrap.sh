#!/usr/bin/env bash
# Installs what the build needs when it is missing (Debian 12): a C++20
# compiler, CMake, Ninja, GoogleTest, Google Benchmark, CLI11, nlohmann-json and
# gnuplot.
set -euo pipefail

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for pkg in g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev gnuplot-nox binutils; do
  have_pkg "$pkg" || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=""
elif command -v sudo >/dev/null 2>&1; then
  sudo="sudo"
else
  echo "Missing packages: ${need[*]}" >&2
  echo "Run as root: apt-get update && apt-get install -y ${need[*]}" >&2
  exit 1
fi
echo "Installing: ${need[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >&2
