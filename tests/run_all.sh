#!/usr/bin/env bash
# Installs everything the tests need on a fresh machine, then runs every test:
# the C++ tests (plain and under AddressSanitizer/UBSan) and the Python tests
# against the installed module. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=2
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs  # pip's builds too

echo "== system packages"
apt_packages=(libgtest-dev nlohmann-json3-dev cmake g++)
missing=()
for package in "${apt_packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The locale tests need a German locale; generate it when the machine lacks it.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "no German locale: the locale tests will be skipped"
fi

echo "== python packages"
python3 -m pip install -q --disable-pip-version-check 'pybind11>=2.13,<3' pytest hypothesis

echo "== C++ tests"
cmake -S . -B build/tests -DQUORVIN_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/tests -j"$jobs"
build/tests/quorvin_tests

echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/sanitize -DQUORVIN_BUILD_TESTS=ON -DQUORVIN_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/sanitize -j"$jobs"
build/sanitize/quorvin_tests

echo "== Python tests"
python3 -m pip install -q --disable-pip-version-check .
python3 -m pytest -q tests/python
