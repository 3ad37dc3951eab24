# Sourced by everything that runs the Windows build under Wine.

# wine_settings PREFIX: a private prefix, no debug chatter, no offer to install Mono or
# Gecko, and no display (the engine has no window).
wine_settings() {
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
}

# make_wine_prefix: creates the prefix wine_settings named and waits until it is ready.
make_wine_prefix() {
  wine wineboot --init >/dev/null 2>&1
  wineserver -w
}

# unpack_in_fresh_prefix ZIP DIR: the download unpacked into DIR as a user would have it,
# and a Wine prefix made just for it in DIR/prefix, nothing else installed. Sets `exe`.
unpack_in_fresh_prefix() {
  wine_settings "$2/prefix"
  cmake -E chdir "$2" cmake -E tar xf "$1"
  exe=$(find "$2" -maxdepth 2 -name ombrix-ai-engine.exe)
  make_wine_prefix
}

# in_private_network SCRIPT ARGS...: runs SCRIPT again in a private network namespace when
# it can (as root), so the engine's fixed ports never meet another run's; returns when it
# already runs in one or cannot make one. Call as: in_private_network "$0" "$@"
in_private_network() {
  if [ -z "${OMBRIX_SMOKE_NETNS:-}" ] && unshare -n true 2>/dev/null; then
    exec unshare -n env OMBRIX_SMOKE_NETNS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$@"
  fi
}
