#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree into a temporary
# folder and checks it without installing anything: the exact list of files,
# the dependencies, and the desktop entry (desktop-file-validate).
# Usage: check_package.sh BUILD_DIR WITH_INSPECT(0|1)
set -euo pipefail

build=${1:?build directory}
with_inspect=${2:-0}
out=$(mktemp -d /tmp/kvmail-package-XXXXXX)
trap 'rm -rf "$out"' EXIT

passed=0
failed=0
check() {  # description, then a command that must succeed
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $what" >&2
    failed=$((failed + 1))
  fi
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log" >&2; exit 1; }
deb=$(ls "$out"/kalvintmail_*.deb)
echo "Package: $(basename "$deb")"

expected="./usr/bin/kalvintmail
./usr/share/applications/kalvintmail.desktop
./usr/share/icons/hicolor/scalable/apps/kalvintmail.svg"
if [ "$with_inspect" = 1 ]; then
  expected=$(printf '%s\n./usr/bin/kvmail-inspect' "$expected")
fi
expected=$(sort <<<"$expected")
files=$(dpkg-deb --contents "$deb" | awk '{print $6}' | grep -v '/$' | sort)
echo "Files:"
sed 's/^/  /' <<<"$files"
check "the package holds exactly the program, its desktop entry and its icon" \
  test "$files" = "$expected"

depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
names=$(sed -e 's/ ([^)]*)//g' -e 's/, */\n/g' <<<"$depends")
for needed in libc6 libstdc++6 libssl3 libqt6widgets6 libqt6gui6 libqt6core6 ca-certificates; do
  check "Depends names $needed" grep -Fxq "$needed" <<<"$names"
done
check "the package is for this architecture" \
  test "$(dpkg-deb --field "$deb" Architecture)" = "$(dpkg --print-architecture)"

mkdir "$out/root"
dpkg-deb --extract "$deb" "$out/root"
desktop="$out/root/usr/share/applications/kalvintmail.desktop"
check "desktop-file-validate accepts the desktop entry" desktop-file-validate "$desktop"
check "the entry starts the program in the per-user data folder" \
  grep -qx 'Exec=kalvintmail --dir' "$desktop"
check "the entry is in Network and Email" grep -qx 'Categories=Network;Email;' "$desktop"
check "the entry names the installed icon" grep -qx 'Icon=kalvintmail' "$desktop"
check "the entry does not wait for a window" grep -qx 'StartupNotify=false' "$desktop"
check "the program runs from the package" \
  "$out/root/usr/bin/kalvintmail" --version

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
