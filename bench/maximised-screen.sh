# Sourced by the black-box benches (peer-bench.sh, rest-bench.sh): what they need from Debian,
# and a 1920 × 1080 virtual screen of their own, black, whose window manager maximises every
# window.

# Installs those of the named Debian packages that are missing; $bench names the bench.
install_missing() {
  local missing=() p
  for p in "$@"; do
    [[ $(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true) == "install ok installed" ]] || missing+=("$p")
  done
  [[ ${#missing[@]} -gt 0 ]] || return 0
  echo "The $bench bench needs: $*; installing ${missing[*]}" >&2
  local sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Starts the screen and openbox in it; sets DISPLAY, XDG_RUNTIME_DIR and $scratch, a folder that
# goes, with the screen, when the bench ends.
start_maximised_screen() {
  scratch=$(mktemp -d)
  display_pids=()
  trap 'for pid in "${display_pids[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$scratch"' EXIT
  local number=$((90 + RANDOM % 100))
  while [[ -e /tmp/.X11-unix/X$number || -e /tmp/.X$number-lock ]]; do number=$((number + 1)); done
  export DISPLAY=":$number"
  Xvfb "$DISPLAY" -screen 0 1920x1080x24 -br -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
  display_pids+=($!)
  for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X$number ]] && break; sleep 0.05; done
  mkdir -p "$scratch/run" "$scratch/openbox"
  chmod 700 "$scratch/run"
  cat >"$scratch/openbox/rc.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <applications>
    <application class="*">
      <maximized>yes</maximized>
    </application>
  </applications>
</openbox_config>
EOF
  export XDG_RUNTIME_DIR="$scratch/run"
  openbox --config-file "$scratch/openbox/rc.xml" >"$scratch/openbox.log" 2>&1 &
  display_pids+=($!)
  sleep 1
}
