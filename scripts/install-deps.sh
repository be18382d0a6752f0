#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the benchmarks and the fuzzers need.
# Only missing packages are installed, and `apt-get update` runs at most once per call.
# Works as root, or through sudo for an ordinary user.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  clang-14 libclang-rt-14-dev
  nlohmann-json3-dev libplist-dev libssl-dev libcurl4-openssl-dev libexpat1-dev
  libicu-dev libfmt-dev libvips-dev libvips-tools
  # the front end's argument parser, Wi-Fi details through nl80211, batched status calls for tree walks
  libcli11-dev libnl-genl-3-dev liburing-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  hyperfine iproute2 policykit-1 procps
  # desktop Trash tools that must see and restore what we trash (tests): trash-cli, gio; `gio trash`
  # reaches the Trash through the gvfs trash backend, started on a private session bus (dbus)
  trash-cli libglib2.0-bin gvfs dbus
  # peers the benchmarks compare against
  rmlint jdupes gdu findimagedupes
  # photographs the similar-image tests derive their labelled set from
  gnome-backgrounds
  # python3: its plistlib writes the XML and binary property lists that the tests read back as
  # files made by another tool, and the start-up benchmark reads hyperfine's JSON with it.
  python3
  # the install check parses the zsh completion with `zsh -n`
  zsh
  # the interactive disk browser (wide-character curses) and the terminal its tests drive it in
  libncurses-dev tmux
  # Linux sources of the application, startup and maintenance areas, used at run time and by their tests:
  # package removal through PackageKit (pkcon), user flatpaks, the user's folder names, desktop-entry and
  # MIME caches, the font cache
  packagekit packagekit-tools flatpak xdg-user-dirs desktop-file-utils shared-mime-info fontconfig
  # flake hunting under load, and the Clean peer of the benchmarks
  stress-ng bleachbit
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps: these packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
