# Sourced by scripts/test, tests/windows/run and tests/packaging/run: how
# the build trees beside the sanitized one are configured, in one place.
# scripts/test builds them in the background while the CTest suite runs
# (which leaves much of the machine idle: many tests wait on timeouts and
# peers), and each stage then finds its tree up to date.
#
#   test_tree_dir NAME     the folder of a tree: fuzz, win32, win64 or pkg
#   test_tree_build NAME   configures it and builds everything in it
#
# The fuzz tree and the Release trees (the Windows cross-builds and the
# packaging build) are unity builds: a program's sources are compiled a few
# at a time, so the large headers most of them share (JSON, YAML, the HTTP
# server, CLI11) are parsed once per batch instead of once per file.
# scripts/test builds the sanitized tree the same way, its tests included; a
# developer's own tree (build/) stays file by file, where a source that does
# not stand on its own shows.

test_tree_dir() { # name
  case $1 in
    fuzz) echo build-fuzz ;;
    win32) echo build-win32 ;;
    win64) echo build-win64 ;;
    pkg) echo "${ZQ_PACKAGING_BUILD:-build-pkg}" ;;
    *) echo "test-trees: unknown tree '$1'" >&2; return 2 ;;
  esac
}

test_tree_configure() { # name
  local dir
  dir=$(test_tree_dir "$1") || return
  case $1 in
    fuzz)
      # Line tables (-g1) are all a crash report's stack needs.
      CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DZQ_FUZZ=ON \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=ON \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
      ;;
    win32 | win64)
      local toolchain=mingw-i686.cmake
      [ "$1" = win64 ] && toolchain=mingw-x86_64.cmake
      cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON
      ;;
    pkg)
      # Debian's build flags with every hardening feature, as its packages
      # use. Without -g: the packages are stripped (CPACK_STRIP_FILES), and
      # the debug information took a third of the compiler's time here only
      # to be thrown away. The Release flags keep only -DNDEBUG: CMake's own
      # -O3 came after Debian's -O2 and overrode it.
      (
        export DEB_BUILD_MAINT_OPTIONS=hardening=+all
        export DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
        cflags="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
        cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
        ldflags=$(dpkg-buildflags --get LDFLAGS)
        cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
          -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
          -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" -DCMAKE_INSTALL_PREFIX=/usr \
          -DZQ_SANITIZE=OFF -DZQ_BUILD_TESTS=OFF -DZQ_BUILD_BENCH=OFF -DZQ_BUILD_DEMO=ON \
          -DCMAKE_UNITY_BUILD=ON
      )
      ;;
  esac
}

test_tree_build() { # name
  local dir
  dir=$(test_tree_dir "$1") || return
  test_tree_configure "$1" && cmake --build "$dir" -j "$(nproc)"
}
