#!/usr/bin/env bash
# Installs what the tests need and is missing on this machine, then runs every
# test: the C++ tests (plain and under AddressSanitizer/UBSan), the Python tests
# against the installed module under CPython 3.12 (from a wheel) and 3.11 (from
# the sdist), and the Python tests once more against a module built with the
# sanitizers. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=2
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs  # pip's builds too

echo "== Python interpreters"
# Checked before anything is built. CPython 3.11 and 3.12 come from
# QUORVIN_PYTHON311 and QUORVIN_PYTHON312 when set; otherwise from pyenv
# (~/.pyenv/versions/3.1x.*), then python3.1x and python3 on PATH.
find_python() {  # find_python MINOR: the first candidate that is CPython 3.MINOR with venv
  local minor=$1 variable=QUORVIN_PYTHON3$1 candidate
  local -a candidates
  if [ -n "${!variable:-}" ]; then
    candidates=("${!variable}")
  else
    mapfile -t candidates < <(ls -d "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3."$minor".*/bin/python3 2>/dev/null | sort -rV)
    candidates+=("python3.$minor" python3)
  fi
  for candidate in "${candidates[@]}"; do
    if "$candidate" -c "import sys, venv, ensurepip
sys.exit(sys.implementation.name != 'cpython' or sys.version_info[:2] != (3, $minor))" >/dev/null 2>&1; then
      command -v "$candidate"
      return
    fi
  done
  {
    echo "run_all.sh: no CPython 3.$minor with the venv module found (tried: ${candidates[*]})."
    if [ -n "${!variable:-}" ]; then
      echo "  $variable=${!variable} is $("${!variable}" --version 2>/dev/null || echo "not runnable")."
    fi
    echo "  Install it (pyenv install 3.$minor, or apt-get install python3.$minor-venv) and"
    echo "  run again, or set $variable to its path, e.g. $variable=/usr/bin/python3.$minor."
  } >&2
  return 1
}
python311=$(find_python 11) || exit 1
python312=$(find_python 12) || exit 1
echo "3.11: $python311"
echo "3.12: $python312"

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

echo "== virtual environments"
# One virtual environment per install of the module, so that none sees
# another's. Kept from the last run when its interpreter is still the one
# chosen; only test packages it lacks are installed.
test_packages=(pytest hypothesis mypy build)
make_venv() {  # make_venv FOLDER PYTHON
  local python=$2 package
  local -a missing=()
  local base='import sys; print(sys.base_prefix, sys.version)'
  if [ "$("$1/bin/python" -c "$base" 2>/dev/null)" != "$("$python" -c "$base")" ]; then
    rm -rf "$1"
    "$python" -m venv "$1"
  fi
  for package in "${test_packages[@]}"; do
    # -I: the folder build/ here must not pass for the package build.
    "$1/bin/python" -I -c "import $package" 2>/dev/null || missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    "$1/bin/python" -m pip install -q --disable-pip-version-check "${missing[@]}"
  fi
}
make_venv build/venv-3.11 "$python311"
make_venv build/venv-3.12 "$python312"
make_venv build/venv-asan "$python312"
# The module has the same version at every build: reinstall it each time.
install=(-m pip install -q --disable-pip-version-check --force-reinstall --no-deps)

echo "== Python 3.12: wheel from the source tree"
rm -rf build/dist
build/venv-3.12/bin/python -m pip wheel -q --disable-pip-version-check --no-deps -w build/dist .
build/venv-3.12/bin/python "${install[@]}" build/dist/quorvin-*-cp312-*.whl

echo "== Python 3.11: sdist, installed from itself"
# Installed and tested from the sdist alone, so that a file the sdist lacks
# fails here rather than for the people who install it.
build/venv-3.11/bin/python -m build -q --sdist --outdir build/dist .
build/venv-3.11/bin/python "${install[@]}" build/dist/quorvin-*.tar.gz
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

echo "== Python tests under 3.12 against a module built with AddressSanitizer and UBSan"
# The module's Python layer under the sanitizers. The interpreter is not
# instrumented, so the runtime is preloaded, with libstdc++ so that it finds
# the C++ runtime it intercepts, and without leak reports (the interpreter
# keeps objects until it exits). PYTHONMALLOC=malloc lets it see the Python
# objects the module makes and frees too. Built in its own folder, so that the
# plain wheel's build is not touched.
build/venv-asan/bin/python "${install[@]}" \
  --config-settings=cmake.define.QUORVIN_SANITIZE=ON \
  --config-settings=cmake.build-type=RelWithDebInfo \
  --config-settings=build-dir=build/asan-module/{wheel_tag} .
sanitizer_runtime="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)"
for library in $sanitizer_runtime; do
  [ -f "$library" ] || { echo "run_all.sh: g++ has no $library (apt-get install g++)" >&2; exit 1; }
done
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 PYTHONMALLOC=malloc LD_PRELOAD="$sanitizer_runtime" \
  build/venv-asan/bin/python -m pytest -q -rs -p no:cacheprovider tests/python
