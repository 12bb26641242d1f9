# Sourced by the scripts that run programs out of build/ (demo, screenshot,
# gateway-demo). They share that tree, so each states every option it relies
# on: a value another script, or a hand-run cmake, left in the cache (the
# demo switched off, a sanitized or fuzzing build) must not decide which
# targets exist. Options a script does not need are left as they are, so
# the scripts do not rebuild each other's work.
#
#   build_tree NAME TARGET... [-- -DOPTION=VALUE...]
#
# configures ${ZQ_BUILD_TREE:-build} and builds the targets, with ninja's
# progress on the terminal.
build_tree() {
  local name=$1; shift
  local targets=() options=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do targets+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  options=("$@")
  local tree=${ZQ_BUILD_TREE:-build}
  echo "$name: building ${targets[*]} in $tree/ (a few minutes the first time)"
  # Release-like and unsanitized: the Python package and LD_PRELOAD-free
  # programs refuse AddressSanitizer builds; ZQ_FUZZ=ON would build nothing
  # but fuzz targets.
  cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_SANITIZE=OFF \
    -DZQ_FUZZ=OFF -DZQ_BUILD_TOOLS=ON "${options[@]}" >/dev/null
  cmake --build "$tree" --target "${targets[@]}"
}
