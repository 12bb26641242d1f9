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
# progress on the terminal. With ZQ_BUILD_AS_IS=1 the tree is taken as it
# was built (a test runs a demo on the sanitized tree it is part of, whose
# cache must not be switched to these options): nothing is configured or
# built, and a target the tree does not have is an error.
build_tree() {
  local name=$1; shift
  local targets=() options=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do targets+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  options=("$@")
  local tree=${ZQ_BUILD_TREE:-build}
  if [ "${ZQ_BUILD_AS_IS:-0}" = 1 ]; then
    local target
    for target in "${targets[@]}"; do
      ninja -C "$tree" -t query "$target" >/dev/null 2>&1 ||
        { echo "$name: $tree/ has no target $target (ZQ_BUILD_AS_IS=1 builds nothing)" >&2; return 1; }
    done
    return 0
  fi
  echo "$name: configuring $tree/ (cmake, a few seconds)"
  # Release-like and unsanitized: the Python package and LD_PRELOAD-free
  # programs refuse AddressSanitizer builds; ZQ_FUZZ=ON would build nothing
  # but fuzz targets.
  cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_SANITIZE=OFF \
    -DZQ_FUZZ=OFF -DZQ_BUILD_TOOLS=ON "${options[@]}" >/dev/null
  echo "$name: building ${targets[*]} in $tree/ (a few minutes the first time)"
  cmake --build "$tree" --target "${targets[@]}"
}
