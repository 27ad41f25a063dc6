#!/usr/bin/env bash
# Installs what the build and its tests need when it is missing, on a bare
# Debian 12 too: a C++20 compiler, CMake, Ninja, GoogleTest, Google Benchmark,
# CLI11, fmt, nlohmann-json, Boost (Beast and Asio, header-only, for the
# viewer's server), zlib (a recording's compressed stream), pugixml and gnuplot; xmllint (the tests check JUnit reports
# against a schema), dpkg-dev and file (CPack's Debian package and its
# dependencies), lintian and help2man (the package's checks and manual page);
# headless Chromium with its WebDriver, and Python 3 with Selenium, for the
# viewer's tests;
# the CA certificates npm's registry is reached with; Node's npm, and
# with it three.js at the version host/web/package-lock.json pins; clang with
# its sanitizer and libFuzzer runtimes for the fuzz preset. Without npm's
# registry everything but the viewer still builds: this warns and goes on.
set -euo pipefail

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for pkg in g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev libfmt-dev \
           nlohmann-json3-dev libboost-dev zlib1g-dev libpugixml-dev gnuplot-nox binutils libxml2-utils dpkg-dev \
           chromium chromium-driver python3-selenium clang libclang-rt-14-dev \
           file ca-certificates python3 lintian help2man; do
  have_pkg "$pkg" || need+=("$pkg")
done
# npm from any source will do (Debian's nodejs and npm when there is none).
command -v npm >/dev/null 2>&1 || need+=(nodejs npm)

install_packages() {
  [ ${#need[@]} -eq 0 ] && return 0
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
}
install_packages

# three.js for the viewer, exactly as package-lock.json pins it (npm checks each
# package against the lockfile's hash).
web="$(cd "$(dirname "$0")/../host/web" && pwd)"
pinned=$(cd "$web" && node -p "require('./package-lock.json').packages['node_modules/three'].version")
installed=$(cd "$web" && node -p "try { require('./node_modules/three/package.json').version } catch { '' }")
if [ "$pinned" != "$installed" ]; then
  echo "Installing three.js $pinned in host/web" >&2
  if ! (cd "$web" && npm ci --no-audit --no-fund --loglevel=error >&2); then
    echo "bootstrap.sh: npm could not install three.js; the build leaves the viewer out" \
         "(fly, run --html) until this script is run again with npm's registry in reach" >&2
  fi
fi
