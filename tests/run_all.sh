#!/usr/bin/env bash
# Installs everything the tests need on a fresh machine, then runs every test:
# the C++ tests (plain and under AddressSanitizer/UBSan) and the Python tests
# against the installed module, under CPython 3.12 (from a wheel) and 3.11
# (from the sdist). Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=2
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs  # pip's builds too

echo "== system packages"
apt_packages=(libgtest-dev nlohmann-json3-dev cmake g++ clang-format)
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

echo "== Formatting: clang-format (Debian's) over the C++ sources, .clang-format at the root"
find src tests/cpp bench fuzz \( -name '*.cpp' -o -name '*.hpp' \) -print0 | sort -z |
  xargs -0 clang-format --dry-run --Werror

echo "== C++ tests"
cmake -S . -B build/tests -DQUORVIN_BUILD_TESTS=ON -DQUORVIN_WERROR=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/tests -j"$jobs"
build/tests/quorvin_tests

echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/sanitize -DQUORVIN_BUILD_TESTS=ON -DQUORVIN_SANITIZE=ON -DQUORVIN_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/sanitize -j"$jobs"
build/sanitize/quorvin_tests

echo "== Fuzzing: each libFuzzer target for a short fixed time"
# FUZZ_SECONDS sets the time per target (default 30); see README, Fuzzing.
bash tests/run_fuzzers.sh

echo "== Python interpreters and their virtual environments"
# CPython 3.11 is the default python3; 3.12 comes from pyenv unless
# QUORVIN_PYTHON312 names it. One fresh virtual environment per interpreter,
# so that neither install sees the other.
python311=${QUORVIN_PYTHON311:-python3}
python312=${QUORVIN_PYTHON312:-$(ls -d "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.12.*/bin/python3 2>/dev/null | sort -V | tail -n 1)}
python312=${python312:-python3.12}
test_packages=(pytest hypothesis mypy build)
make_venv() {  # make_venv FOLDER PYTHON MINOR
  "$2" -c "import sys; assert sys.version_info[:2] == (3, $3), sys.version" \
    || { echo "$2 is not CPython 3.$3" >&2; exit 1; }
  rm -rf "$1"
  "$2" -m venv "$1"
  "$1/bin/python" -m pip install -q --disable-pip-version-check "${test_packages[@]}"
}
make_venv build/venv-3.11 "$python311" 11
make_venv build/venv-3.12 "$python312" 12

echo "== Python 3.12: wheel from the source tree"
rm -rf build/dist
build/venv-3.12/bin/python -m pip wheel -q --disable-pip-version-check --no-deps -w build/dist .
build/venv-3.12/bin/python -m pip install -q --disable-pip-version-check build/dist/quorvin-*-cp312-*.whl

echo "== Python 3.11: sdist, installed from itself"
# Installed and tested from the sdist alone, so that a file the sdist lacks
# fails here rather than for the people who install it.
build/venv-3.11/bin/python -m build -q --sdist --outdir build/dist .
build/venv-3.11/bin/python -m pip install -q --disable-pip-version-check build/dist/quorvin-*.tar.gz
rm -rf build/sdist-tree
mkdir -p build/sdist-tree
tar -xzf build/dist/quorvin-*.tar.gz -C build/sdist-tree --strip-components=1

module_of() {  # the extension module installed in a virtual environment
  (cd / && "$1/bin/python" -c "import quorvin; print(quorvin.__file__)")
}
module311=$(module_of "$PWD/build/venv-3.11")
module312=$(module_of "$PWD/build/venv-3.12")

echo "== Python tests under 3.12 (installed wheel)"
QUORVIN_FOREIGN_MODULE=$module311 build/venv-3.12/bin/python -m pytest -q -rs -p no:cacheprovider tests/python

echo "== Python tests under 3.11 (installed sdist, tests from the sdist)"
(cd build/sdist-tree &&
  QUORVIN_FOREIGN_MODULE=$module312 ../venv-3.11/bin/python -m pytest -q -rs -p no:cacheprovider tests/python)
