#!/usr/bin/env bash
# Runs Velmora on this computer (Debian 12 with a desktop session): installs the packages,
# builds a Release, installs it (the velmora:// scheme registered with xdg-mime), starts the
# root helpers (systemd units, or directly as root where systemd does not run), then starts
# Velmora as the desktop user. Only the packages, the install and the helpers use sudo.
#
#   scripts/run.sh            against the Velmora service
#   scripts/run.sh --local    against velmora-local: a stand-in of the service on loopback
#                             (organization "demo", a member whose password it prints) and
#                             gateways in a lab network namespace; Velmora gets a home folder
#                             of its own. Exit or Ctrl-C stops it all and removes what it made.
#   scripts/run.sh --check    builds and installs into a temporary prefix, checks the install
#                             and starts nothing (CI runs this)
#
# Options: --prefix DIR (default /usr/local), --build-dir DIR (default build/run, a folder of
# its own: a build/release made by hand is left as it is; an already configured build
# directory given here is built as it is configured), --jobs N
# (parallel compile jobs; default: one per core).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mode=run
prefix=/usr/local
build=
jobs=$(nproc)
app_id=com.quillon.macos.crewvane
desktop_entry=$app_id.desktop
scheme=x-scheme-handler/velmora
units=("$app_id.helper.service" "$app_id.tunnels.service" "$app_id.assistant.service")

usage() { sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; }
say() { printf '==> %s\n' "$*"; }
fail() { printf 'run.sh: %s\n' "$*" >&2; exit 1; }

while [ $# -gt 0 ]; do
  case "$1" in
    --local) mode=local ;;
    --check) mode=check ;;
    --prefix) [ $# -ge 2 ] || fail "--prefix needs a folder"; prefix=$2; shift ;;
    --build-dir) [ $# -ge 2 ] || fail "--build-dir needs a folder"; build=$2; shift ;;
    --jobs)
      if [ $# -lt 2 ] || ! [ "$2" -gt 0 ] 2>/dev/null; then fail "--jobs needs a number"; fi
      jobs=$2; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; fail "unknown option $1" ;;
  esac
  shift
done
case "$prefix" in /*) ;; *) fail "--prefix needs an absolute folder" ;; esac

# Who runs the program: the desktop user, also when this script itself was started with sudo.
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  user=$SUDO_USER
else
  user=$(id -un)
fi
uid=$(id -u "$user")
gid=$(id -g "$user")

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"
  elif command -v sudo >/dev/null; then sudo "$@"
  else fail "this step needs root and sudo is not installed: $*"
  fi
}
as_user() {
  if [ "$(id -u)" -eq "$uid" ]; then "$@"
  else runuser -u "$user" -- "$@"
  fi
}

# The desktop session the program shows in. Under sudo the session's variables may have
# been dropped: the user's runtime folder still names the bus and a Wayland socket.
if [ "$mode" != check ]; then
  if [ "$(id -u)" -eq 0 ] && [ "$uid" -eq 0 ]; then
    fail "run it as your desktop user, not as root: it asks sudo for the steps that need root"
  fi
  runtime_dir=${XDG_RUNTIME_DIR:-/run/user/$uid}
  [ "$(id -u)" -eq "$uid" ] || runtime_dir=/run/user/$uid
  if [ -z "${WAYLAND_DISPLAY:-}" ] && [ -S "$runtime_dir/wayland-0" ] && [ -n "${XDG_SESSION_TYPE:-}" ]; then
    WAYLAND_DISPLAY=wayland-0
  fi
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<EOF
run.sh: no graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set.
Velmora is a tray application and needs a desktop session. Run scripts/run.sh from a
terminal inside your desktop session (or use --check to build and check the install only).
EOF
    exit 1
  fi
  session_env=(XDG_RUNTIME_DIR="$runtime_dir" DISPLAY="${DISPLAY:-}" WAYLAND_DISPLAY="${WAYLAND_DISPLAY:-}"
               DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-unix:path=$runtime_dir/bus}"
               XAUTHORITY="${XAUTHORITY:-}" XDG_CURRENT_DESKTOP="${XDG_CURRENT_DESKTOP:-}"
               XDG_SESSION_TYPE="${XDG_SESSION_TYPE:-}" HOME="$(getent passwd "$user" | cut -d: -f6)")
  # The password is asked once, here, rather than in the middle of a build.
  [ "$(id -u)" -eq 0 ] || sudo -v || fail "sudo is needed for the packages, the install and the helpers"
fi

say "Packages (debian-packages.txt)"
"$root/scripts/install-packages.sh"

say "Build"
if [ -n "$build" ] && [ -f "$build/CMakeCache.txt" ]; then
  say "using the configured build in $build"
else
  build=${build:-$root/build/run}
  as_user cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCHMARKS=OFF -DVELMORA_BUILD_LOCAL=ON >/dev/null
fi
as_user cmake --build "$build" -j "$jobs"

# --check: an install into a temporary prefix, looked at and removed; nothing starts.
if [ "$mode" = check ]; then
  staging=$(mktemp -d "${TMPDIR:-/tmp}/velmora-run-check.XXXXXX")
  xdg=$(mktemp -d "${TMPDIR:-/tmp}/velmora-run-check-xdg.XXXXXX")
  trap 'rm -rf "$staging" "$xdg"' EXIT
  say "Install into $staging"
  cmake --install "$build" --prefix "$staging" >/dev/null
  problems=0
  problem() { printf 'run.sh --check: %s\n' "$*" >&2; problems=$((problems + 1)); }
  for program in "$app_id.helper" "$app_id.tunnels" "$app_id.assistant" "$app_id.ovpnDnsManager"; do
    [ -x "$staging/libexec/velmora/$program" ] || problem "missing libexec/velmora/$program"
  done
  for unit in "${units[@]}"; do
    file=$staging/lib/systemd/system/$unit
    if [ ! -f "$file" ]; then problem "missing the unit $unit"; continue; fi
    exec_start=$(sed -n 's/^ExecStart=//p' "$file")
    [ -n "$exec_start" ] || { problem "$unit has no ExecStart"; continue; }
    [ -x "$staging/libexec/velmora/$(basename "${exec_start%% *}")" ] || problem "$unit starts $exec_start, which is not installed"
    grep -q '^User=root$' "$file" || problem "$unit does not say it runs as root"
  done
  [ -f "$staging/etc/velmora/$app_id.helper.json" ] || problem "missing the OpenVPN helper's configuration"
  policy=$staging/share/polkit-1/actions/$app_id.policy
  if [ ! -f "$policy" ]; then problem "missing the polkit action $app_id.policy"
  elif ! grep -q "<action id=\"$app_id.confirm-presence\">" "$policy"; then problem "$app_id.policy does not declare the confirmation"
  fi
  for program in Velmora VelmoraLauncher; do
    if [ -x "$staging/bin/$program" ]; then say "bin/$program installed"
    else say "bin/$program is not built yet: it is left out of the check"
    fi
  done
  entries=()
  [ -d "$staging/share/applications" ] && mapfile -t entries < <(find "$staging/share/applications" -name '*.desktop')
  for entry in "${entries[@]}"; do
    desktop-file-validate "$entry" || problem "$(basename "$entry") is not a valid desktop entry"
  done
  if [ -f "$staging/share/applications/$desktop_entry" ]; then
    grep -q "MimeType=.*$scheme" "$staging/share/applications/$desktop_entry" || problem "$desktop_entry does not declare $scheme"
    # The registration step as the real run takes it, inside a throwaway XDG home.
    mkdir -p "$xdg/data/applications" "$xdg/config"
    cp "$staging/share/applications/$desktop_entry" "$xdg/data/applications/"
    XDG_DATA_HOME=$xdg/data XDG_CONFIG_HOME=$xdg/config XDG_DATA_DIRS=$xdg/data xdg-mime default "$desktop_entry" "$scheme"
    registered=$(XDG_DATA_HOME=$xdg/data XDG_CONFIG_HOME=$xdg/config XDG_DATA_DIRS=$xdg/data xdg-mime query default "$scheme")
    [ "$registered" = "$desktop_entry" ] || problem "xdg-mime registered '$registered' for $scheme"
  else
    say "$desktop_entry is not installed yet: the scheme registration is left out of the check"
  fi
  if [ -d /run/systemd/system ]; then say "would start: systemctl enable --now ${units[*]}"
  else say "would start the helpers directly as root (no systemd here)"
  fi
  [ "$problems" -eq 0 ] || fail "$problems problem(s) in the install"
  say "The install checks out; nothing was started"
  exit 0
fi

say "Install into $prefix"
as_root cmake --install "$build" >/dev/null
# The helpers serve the members of the group "velmora".
getent group velmora >/dev/null || as_root groupadd --system velmora
id -nG "$user" | tr ' ' '\n' | grep -qx velmora || as_root usermod -aG velmora "$user"
# polkit reads its actions from /usr/share only: the password check of local authentication
# needs its action there (a copy, owned by root, for any other prefix).
if [ "$prefix" != /usr ]; then
  as_root install -D -m 0644 "$prefix/share/polkit-1/actions/$app_id.policy" "/usr/share/polkit-1/actions/$app_id.policy"
fi
applications=$prefix/share/applications
if [ -f "$applications/$desktop_entry" ]; then
  command -v update-desktop-database >/dev/null && as_root update-desktop-database "$applications"
  as_user env "${session_env[@]}" xdg-mime default "$desktop_entry" "$scheme"
fi

started_helpers=()
cleanup_done=0
local_pid=
home_folder=
cleanup() {
  [ "$cleanup_done" -eq 0 ] || return 0
  cleanup_done=1
  if [ -n "$local_pid" ]; then
    say "Stopping velmora-local"
    # Closing its standard input tells it to stop, and so does SIGTERM (sudo passes it on);
    # it removes what it made before it ends.
    exec {local_in}>&- 2>/dev/null || true
    as_root kill -TERM "$local_pid" 2>/dev/null || true
    for _ in $(seq 1 600); do kill -0 "$local_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  [ -z "$home_folder" ] || as_user rm -rf "$home_folder"
  for pid in "${started_helpers[@]}"; do as_root kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

say "Root helpers"
if [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
  as_root systemctl daemon-reload
  as_root systemctl enable "${units[@]}" >/dev/null 2>&1
  as_root systemctl restart "${units[@]}"
  say "started ${units[*]}"
else
  # What the units' RuntimeDirectory= and StateDirectory= would make.
  as_root install -d -m 0755 "/run/$app_id.helper" "/run/$app_id.tunnels" "/run/$app_id.assistant"
  as_root install -d -m 0700 "/var/lib/$app_id" "/var/lib/$app_id.tunnels" "/var/lib/$app_id.assistant"
  for program in "$app_id.helper" "$app_id.tunnels" "$app_id.assistant"; do
    # shellcheck disable=SC2016  # expanded by the inner shell
    pid=$(as_root bash -c 'umask 077; setsid "$1" </dev/null >/dev/null 2>&1 & echo $!' _ "$prefix/libexec/velmora/$program")
    started_helpers+=("$pid")
    say "started $program as root (pid $pid; no systemd here), stopped again at exit"
  done
fi

velmora_env=("${session_env[@]}")
# Qt takes Wayland when the session has it, and complains when its Wayland plugin (qt6-wayland)
# is not installed; X11 (XWayland) serves a tray program as well, so xcb is chosen then.
qt_plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
if [ -n "${WAYLAND_DISPLAY:-}" ] && [ -n "${DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ] &&
   ! compgen -G "$qt_plugins/platforms/libqwayland*.so" >/dev/null; then
  velmora_env+=(QT_QPA_PLATFORM=xcb)
fi
if [ "$mode" = local ]; then
  local_program=$build/testsupport/velmora-local
  [ -x "$local_program" ] || fail "velmora-local was not built (VELMORA_BUILD_LOCAL is off in $build)"
  home_folder=$(as_user mktemp -d "${TMPDIR:-/tmp}/velmora-local-home.XXXXXX")
  setting=$home_folder/local-service.json
  say "Starting velmora-local"
  local_command=("$local_program" --setting "$setting" --owner "$uid:$gid" --stdin-lifeline)
  [ "$(id -u)" -eq 0 ] || local_command=(sudo "${local_command[@]}")
  # exec: the coprocess is sudo (or velmora-local) itself, so a signal to it reaches velmora-local.
  coproc LOCAL { exec "${local_command[@]}" 2>&1; }
  # shellcheck disable=SC2153  # LOCAL_PID is set by coproc
  local_pid=$LOCAL_PID
  local_in=${LOCAL[1]}
  local_out=${LOCAL[0]}
  ready=0
  while IFS= read -r -t 300 line <&"$local_out"; do
    [ "$line" = READY ] && { ready=1; break; }
    printf '%s\n' "$line"
  done
  [ "$ready" -eq 1 ] || fail "velmora-local did not start"
  # Its later lines (sign-ins, the stop) still reach the terminal. Coprocess descriptors do not
  # reach subshells, so the relay reads a copy.
  exec {relay}<&"$local_out"
  cat <&"$relay" &
  exec {relay}<&-
  # A home folder of its own: data, settings, keychain, logs and caches. The session's
  # runtime folder stays, so the browser's velmora://auth callback (a second start of
  # Velmora, without these variables) still finds this instance and hands it the sign-in.
  velmora_env+=(HOME="$home_folder" XDG_DATA_HOME="$home_folder/.local/share" XDG_CONFIG_HOME="$home_folder/.config"
                XDG_STATE_HOME="$home_folder/.local/state" XDG_CACHE_HOME="$home_folder/.cache"
                VELMORA_LOCAL_SERVICE="$setting")
  say "A Velmora already running would take this start over: quit it first"
fi

velmora=$prefix/bin/Velmora
if [ ! -x "$velmora" ]; then
  say "Velmora is not built yet on this checkout ($velmora is missing)"
  if [ "$mode" = local ]; then
    say "velmora-local stays up until Ctrl-C"
    while kill -0 "$local_pid" 2>/dev/null; do sleep 1; done
  fi
  exit 0
fi

say "Starting Velmora as $user"
command_line=(env "${velmora_env[@]}" "$velmora")
# Velmora never holds velmora-local's input: its end alone tells velmora-local to stop.
without_local_input() {
  if [ -n "${local_in:-}" ]; then "$@" {local_in}>&-; else "$@"; fi
}
if id -nG | tr ' ' '\n' | grep -qx velmora || [ "$(id -u)" -ne "$uid" ]; then
  without_local_input as_user "${command_line[@]}" || true
else
  # A group added just now reaches this session only through sg (no new login needed).
  without_local_input sg velmora -c "$(printf '%q ' "${command_line[@]}")" || true
fi
