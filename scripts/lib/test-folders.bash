# Sourced by scripts/test: builds the sanitized tree one test folder at a
# time and runs each folder's CTest tests in the background as soon as the
# folder is built, while the compiler goes on with the next folder. Most of
# the suite's time is tests waiting (on timeouts, restarts, peers), which
# costs the compiler little.
#
#   test_folders_start TREE JOBS LOG_DIR FOLDER...
#       FOLDER: a folder under tests/ (library/des, tools/zqgate, ...), in the
#       order to build and test them; folders of the tree not named go last.
#       Returns when the whole tree is built (non-zero when the build failed).
#   Folders in the array test_folders_whole wait until the whole tree is
#   built (their tests install it).
#   Folders not in the array test_folders_early wait, before their tests
#   run, until the process test_folders_setup_pid (the packages' set-up) has
#   ended.
#   test_folders_wait
#       Waits for the tests, prints each folder's result, and checks that
#       every test of the tree ran in some folder. Non-zero when any failed.
#
# Each folder's tests run by themselves (`ctest --test-dir TREE/tests/FOLDER`),
# so a run never reads the test lists of folders still being built. Once
# the whole tree is built, the folders left run in one go (by their
# "folder:" labels, tests/CMakeLists.txt), so that no folder's slowest test
# holds up the next folder's.

test_folders_start() { # tree jobs log_dir folder...
  local tree=$1 jobs=$2 log_dir=$3 folder
  shift 3
  tf_tree=$tree tf_jobs=$jobs tf_logs=$log_dir/ctest
  rm -rf "$tf_logs"
  mkdir -p "$tf_logs"

  # The tree's own folders, from its test lists: subdirs("library/des") ...
  local found=()
  mapfile -t found < <(sed -n 's/^subdirs("\(.*\)")$/\1/p' "$tree/tests/CTestTestfile.cmake")
  tf_folders=()
  for folder in "$@"; do
    if _test_folder_in "$folder" "${found[@]}"; then tf_folders+=("$folder"); fi
  done
  for folder in "${found[@]}"; do
    _test_folder_in "$folder" "${tf_folders[@]}" || tf_folders+=("$folder")
  done

  _test_folders_runner &
  tf_runner=$!

  for folder in "${tf_folders[@]}"; do
    if ! _test_folders_build "$tree" -j "$jobs" --target "tests_in_${folder//\//_}"; then
      touch "$tf_logs/build.failed"
      return 1
    fi
    touch "$tf_logs/$(_test_folder_key "$folder").built"
  done
  # What no test needs: the benchmarks.
  if ! _test_folders_build "$tree" -j "$jobs"; then
    touch "$tf_logs/build.failed"
    return 1
  fi
  touch "$tf_logs/all.built"
}

_test_folder_key() { echo "${1//\//_}"; }

# cmake --build, adding the compiler's CPU time ("user sys", seconds) to
# LOG_DIR/ctest/build.cpu for the run's report.
_test_folders_build() { # cmake --build arguments...
  local TIMEFORMAT='%U %S'
  { time cmake --build "$@" 2>&3; } 3>&2 2>>"$tf_logs/build.cpu"
}

_test_folder_in() { # folder list...
  local wanted=$1 item
  shift
  for item in "$@"; do [ "$item" = "$wanted" ] && return 0; done
  return 1
}

_test_folders_runner() {
  local i folder key start rc left label
  for i in "${!tf_folders[@]}"; do
    folder=${tf_folders[$i]}
    key=$(_test_folder_key "$folder")
    while [ ! -e "$tf_logs/$key.built" ]; do
      [ -e "$tf_logs/build.failed" ] && return 1
      sleep 1
    done
    # shellcheck disable=SC2154 # set by the script that sources this file
    if _test_folder_in "$folder" ${test_folders_whole[@]+"${test_folders_whole[@]}"}; then
      while [ ! -e "$tf_logs/all.built" ]; do
        [ -e "$tf_logs/build.failed" ] && return 1
        sleep 1
      done
    fi
    left=("${tf_folders[@]:$i}")
    if [ -e "$tf_logs/all.built" ] && [ ${#left[@]} -gt 1 ]; then
      # The tree is built: every folder left in one run.
      _test_folders_await_setup "${left[@]}"
      label="^folder:($(IFS='|'; echo "${left[*]}"))\$"
      _test_folders_ctest last "the ${#left[@]} folders left (${left[*]})" \
        --test-dir "$tf_tree" -L "$label"
      return 0
    fi
    _test_folders_await_setup "$folder"
    _test_folders_ctest "$key" "tests/$folder" --test-dir "$tf_tree/tests/$folder"
  done
}

_test_folders_await_setup() { # folder...: waits for the packages' set-up
  # unless every folder named needs only the early packages.
  local folder
  [ -n "${test_folders_setup_pid:-}" ] || return 0
  for folder in "$@"; do
    # shellcheck disable=SC2154 # set by the script that sources this file
    if ! _test_folder_in "$folder" ${test_folders_early[@]+"${test_folders_early[@]}"}; then
      while kill -0 "$test_folders_setup_pid" 2>/dev/null; do sleep 1; done
      return 0
    fi
  done
}

_test_folders_ctest() { # key title ctest-arguments...
  local key=$1 title=$2 start=$SECONDS rc=0
  shift 2
  echo "$key" >>"$tf_logs/runs"
  # A test that fails once under a momentary load spike gets one more
  # run; a real fault fails twice. Protocol tests run against real time
  # windows (50 ms).
  ctest "$@" --output-on-failure -j "$tf_jobs" --timeout 300 --repeat until-pass:2 \
    >"$tf_logs/$key.log" 2>&1 || rc=$?
  echo "$rc" >"$tf_logs/$key.rc"
  echo "-- tests in $title: $(_test_folder_summary "$tf_logs/$key.log") ($((SECONDS - start)) s)"
}

_test_folder_summary() { # log: CTest's "N% tests passed, F tests failed out of T"
  grep -E "tests passed|No tests were found" "$1" | tail -n 1 || echo "no summary"
}

test_folders_wait() {
  local rc=0 folder key total=0 ran expected listed dups
  wait "$tf_runner" || rc=1
  touch "$tf_logs/runs"
  while read -r key; do
    if [ "$(cat "$tf_logs/$key.rc" 2>/dev/null || echo missing)" != 0 ]; then
      echo "-- FAILED: tests (log: $tf_logs/$key.log)" >&2
      sed -n '/The following tests FAILED/,$p' "$tf_logs/$key.log" >&2
      grep -B2 -A40 -E "\*\*\*Failed|\*\*\*Exception|\*\*\*Timeout|Could not find" "$tf_logs/$key.log" |
        tail -n 200 >&2 || true
      rc=1
    fi
    ran=$(sed -n 's/.* out of \([0-9]*\)$/\1/p' "$tf_logs/$key.log" | tail -n 1)
    total=$((total + ${ran:-0}))
  done <"$tf_logs/runs"
  # Every test of the tree belongs to one folder and ran there (disabled
  # tests are listed but never counted as run).
  listed=$(ctest --test-dir "$tf_tree" -N | sed -n 's/^ *Test *#[0-9]*: //p')
  expected=$(grep -cv '(Disabled)$' <<<"$listed")
  # CTest knows a test by its name alone: two programs with a test of the
  # same name share its properties, and a run by label picks both.
  # shellcheck disable=SC2001 # at the end of each line, not of the whole text
  dups=$(sed 's/ (Disabled)$//' <<<"$listed" | sort | uniq -d)
  if [ -n "$dups" ]; then
    echo "test: these test names are given twice (in two test programs):" >&2
    echo "$dups" >&2
    rc=1
  fi
  if [ "$total" != "$expected" ]; then
    echo "test: $total tests ran in the folders, but the tree has $expected" >&2
    rc=1
  fi
  echo "-- CTest: $total tests in ${#tf_folders[@]} folders"
  return $rc
}
