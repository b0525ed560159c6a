# Sourced by the generator scripts: build_tool TARGET SUBDIR prints the path of an
# optimised build of one tool of the tree (build/tools).
build_tool() {
  local here build
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  build="$here/build/tools"
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}" CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_TESTS=OFF >/dev/null
  cmake --build "$build" -j"${ORV_JOBS:-3}" --target "$1" >/dev/null
  echo "$build/tools/$2/$1"
}
