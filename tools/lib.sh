# Shared by tools/run and tools/test: Debian packages and the build folders.
# shellcheck shell=bash

TOVREL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 4)}

# What building and running the program needs.
RUN_PACKAGES=(
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libcurl4-openssl-dev libsodium-dev libarchive-dev nlohmann-json3-dev
  libbrotli-dev libicu-dev libgtest-dev ca-certificates
  xvfb xauth
)
# What the tests need beyond that.
TEST_PACKAGES=(
  xdotool xclip x11-utils dbus dbus-bin minisign python3 nodejs curl
  openssl iproute2 util-linux desktop-file-utils imagemagick locales
  clang libclang-rt-14-dev
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the packages that are not installed yet; apt-get only runs when
# something is missing, so a ready machine starts at once.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  # nodejs may come from another source than Debian's; a working node is enough.
  if [[ " ${missing[*]} " == *" nodejs "* ]] && command -v node >/dev/null; then
    missing=("${missing[@]/nodejs}")
  fi
  local want=()
  for p in "${missing[@]}"; do [ -n "$p" ] && want+=("$p"); done
  [ ${#want[@]} -eq 0 ] && return 0
  echo "tools: installing ${want[*]}" >&2
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${want[@]}"
}

# configure_and_build DIR [cmake options...] [-- targets...]
# Without targets it builds every target of the tree.
configure_and_build() {
  local dir=$1; shift
  local options=() targets=() t
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  for t in "$@"; do targets+=(--target "$t"); done
  cmake -S "$TOVREL_ROOT" -B "$dir" "${options[@]}" >/dev/null
  cmake --build "$dir" -j "$JOBS" "${targets[@]}"
}

