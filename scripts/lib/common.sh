# Shared by the scripts in scripts/: the Debian packages the project needs and a
# function that installs the missing ones (or says how, when not root).

KVMAIL_PACKAGES=(
  g++ cmake ninja-build pkg-config
  clang libclang-rt-14-dev
  qt6-base-dev qt6-qpa-plugins
  libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  dovecot-pop3d
  dpkg-dev file desktop-file-utils
  python3
  locales
  time
)

kvmail_root() { cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd; }

kvmail_ensure_packages() {
  local missing=()
  local pkg
  for pkg in "${KVMAIL_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
}
