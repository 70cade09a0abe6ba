#!/usr/bin/env bash
# Runs Velmora on this computer (Debian 12 with a desktop session): installs what the build
# needs, builds Velmora's Debian packages, installs them with apt (which makes the group
# "velmora" and enables and starts the root daemons' units), puts the desktop user in that
# group, registers velmora:// for them and starts Velmora as them. Only the packages and
# the daemons use sudo.
#
#   scripts/run.sh            against the Velmora service
#   scripts/run.sh --local [--fresh]
#                             against velmora-local: a stand-in of the service on loopback
#                             (organization "demo", a member whose e-mail and password it
#                             prints) and gateways in a lab network namespace. Velmora gets a
#                             home folder of its own, kept between runs with the lab's member
#                             and session (~/.local/state/velmora-local): sign-in, passcode and
#                             settings stay; --fresh starts from a new one. velmora-local ships
#                             in no package: it is built in build/local. Exit or Ctrl-C stops
#                             it and removes what it made but that home.
#   scripts/run.sh --check    builds the packages and checks them (their files, units, desktop
#                             entry and lintian); installs and starts nothing (CI runs this)
#   scripts/run.sh --install-only
#                             builds and installs the packages, and starts no Velmora
#   scripts/run.sh --uninstall [--purge]
#                             removes the packages with apt (their daemons stop, the kill
#                             switch goes); --purge also removes the daemons' data and the
#                             group "velmora"; the member's velmora:// registration goes too
#
# Options: --build-dir DIR (default build/deb: the packages' build folder and the .deb files),
# --jobs N (parallel compile jobs; default: one per core).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mode=run
purge=0
fresh=0
build=
jobs=$(nproc)
app_id=com.quillon.macos.crewvane
desktop_entry=$app_id.desktop
scheme=x-scheme-handler/velmora
units=(velmora-openvpn-helper.service velmora-tunnels.service velmora-always-on.service)
packages=(velmora velmora-daemons)

usage() { sed -n '2,28p' "$0" | sed 's/^# \{0,1\}//'; }
say() { printf '==> %s\n' "$*"; }
fail() { printf 'run.sh: %s\n' "$*" >&2; exit 1; }

while [ $# -gt 0 ]; do
  case "$1" in
    --local) mode=local ;;
    --check) mode=check ;;
    --install-only) mode=install ;;
    --uninstall) mode=uninstall ;;
    --purge) purge=1 ;;
    --fresh) fresh=1 ;;
    --build-dir) [ $# -ge 2 ] || fail "--build-dir needs a folder"; build=$2; shift ;;
    --jobs)
      if [ $# -lt 2 ] || ! [ "$2" -gt 0 ] 2>/dev/null; then fail "--jobs needs a number"; fi
      jobs=$2; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; fail "unknown option $1" ;;
  esac
  shift
done
[ "$purge" -eq 0 ] || [ "$mode" = uninstall ] || fail "--purge goes with --uninstall"
[ "$fresh" -eq 0 ] || [ "$mode" = local ] || fail "--fresh goes with --local"
build=$(realpath -m -- "${build:-$root/build/deb}")

# Who runs the program: the desktop user, also when this script itself was started with sudo.
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  user=$SUDO_USER
else
  user=$(id -un)
fi
uid=$(id -u "$user")
gid=$(id -g "$user")

# No root step reads its standard input. sudo runs a command in a pseudo-terminal of its own
# (use_pty, Debian's default) and relays the terminal's input into it: the first such relay
# of a session echoes a NUL ("^@") onto the terminal. With /dev/null as its input there is
# nothing to relay; a password is still asked on the terminal itself.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"
  elif command -v sudo >/dev/null; then sudo "$@" </dev/null
  else fail "this step needs root and sudo is not installed: $*"
  fi
}
as_user() {
  if [ "$(id -u)" -eq "$uid" ]; then "$@"
  else runuser -u "$user" -- "$@"
  fi
}

# The member's own folders: xdg-mime registers velmora:// in their settings, and the browser
# Velmora opens gets them (also when --local gives Velmora a home folder of its own). The
# XDG ones are known only when this script runs as the member; else they follow from HOME.
member_home=$(getent passwd "$user" | cut -d: -f6)
member_env=(HOME="$member_home")
member_config=$member_home/.config
if [ "$(id -u)" -eq "$uid" ]; then
  for name in XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME; do
    case "${!name:-}" in /*) member_env+=("$name=${!name}") ;; esac
  done
  case "${XDG_CONFIG_HOME:-}" in /*) member_config=$XDG_CONFIG_HOME ;; esac
fi

# velmora:// in the member's mimeapps.list (where xdg-mime default wrote it; older xdg-utils
# wrote beside the applications): our entry leaves each list it is in, others' stay.
unregister_scheme() {
  local file
  for file in "$member_config/mimeapps.list" "$member_home/.local/share/applications/mimeapps.list"; do
    # shellcheck disable=SC2016  # expanded by the inner shell
    as_user bash -c '
      file=$1 key=$2 entry=$3
      [ -f "$file" ] && grep -q "^$key=.*$entry" "$file" || exit 0
      new=$(mktemp "$file.XXXXXX")
      awk -v key="$key" -v entry="$entry" "
        { at = index(\$0, \"=\") }
        at > 0 && substr(\$0, 1, at - 1) == key {
          n = split(substr(\$0, at + 1), parts, \";\"); kept = \"\"
          for (i = 1; i <= n; i++) if (parts[i] != \"\" && parts[i] != entry) kept = kept parts[i] \";\"
          if (kept != \"\") print key \"=\" kept
          next
        }
        { print }" "$file" >"$new"
      chmod --reference="$file" "$new"
      mv "$new" "$file"' _ "$file" "$scheme" "$desktop_entry"
  done
}

installed_packages() {
  local name
  for name in "${packages[@]}" velmora-dbgsym velmora-daemons-dbgsym; do
    if dpkg-query -W -f='${db:Status-Status}\n' "$name" 2>/dev/null | grep -qx installed; then echo "$name"; fi
  done
}

# An earlier run.sh installed by hand under /usr/local, with a list of what it made. Its units
# there would stand in front of the package's (systemd reads /usr/local/lib first), so it goes
# before the packages come: the units stopped and disabled, the files it listed removed, its
# folders when empty. What the packages also make (group, daemons' folders) stays to them.
legacy=/usr/local/share/velmora/install_manifest.txt
remove_legacy_install() {
  [ -f "$legacy" ] || return 0
  say "Removing the earlier install under /usr/local (its list: $legacy)"
  if [ -d /run/systemd/system ]; then
    as_root systemctl disable --now "${units[@]}" >/dev/null 2>&1 || true
  fi
  local kind path files=() folders=()
  while read -r kind path || [ -n "$kind" ]; do
    case "$path" in /usr/local/?*) ;; *) continue ;; esac
    case "$path/" in */../*|*/./*|*//*) continue ;; esac
    case "$kind" in file|cache) files+=("$path") ;; dir) folders+=("$path") ;; esac
  done <"$legacy"
  [ "${#files[@]}" -eq 0 ] || as_root rm -f -- "${files[@]}"
  as_root rm -f -- "$legacy"
  folders+=(/usr/local/share/velmora /usr/local/libexec/velmora/SystemExtensions /usr/local/libexec/velmora /usr/local/etc/velmora)
  mapfile -t folders < <(printf '%s\n' "${folders[@]}" | awk 'NF { print length($0) "\t" $0 }' | sort -rnu | cut -f2-)
  for path in "${folders[@]}"; do
    if [ -d "$path" ]; then as_root rmdir --ignore-fail-on-non-empty -- "$path"; fi
  done
  [ ! -e "/usr/share/polkit-1/actions/$app_id.policy" ] || dpkg -S "/usr/share/polkit-1/actions/$app_id.policy" >/dev/null 2>&1 ||
    as_root rm -f -- "/usr/share/polkit-1/actions/$app_id.policy"
  [ ! -d /run/systemd/system ] || as_root systemctl daemon-reload
}

if [ "$mode" = run ] || [ "$mode" = local ]; then
  if [ "$(id -u)" -eq 0 ] && [ "$uid" -eq 0 ]; then
    fail "run it as your desktop user, not as root: it asks sudo for the steps that need root"
  fi
  # The desktop session the program shows in. Under sudo the session's variables may have
  # been dropped: the user's runtime folder still names the bus and a Wayland socket.
  runtime_dir=${XDG_RUNTIME_DIR:-/run/user/$uid}
  [ "$(id -u)" -eq "$uid" ] || runtime_dir=/run/user/$uid
  # Only a Wayland session's: an X11 session (Xfce's) can leave a compositor's socket behind.
  if [ -z "${WAYLAND_DISPLAY:-}" ] && [ -S "$runtime_dir/wayland-0" ] && [ "${XDG_SESSION_TYPE:-}" = wayland ]; then
    WAYLAND_DISPLAY=wayland-0
  fi
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<EOF
run.sh: no graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set.
Velmora is a tray application and needs a desktop session. Run scripts/run.sh from a
terminal inside your desktop session (or use --install-only to install it only).
EOF
    exit 1
  fi
  session_env=(XDG_RUNTIME_DIR="$runtime_dir" DISPLAY="${DISPLAY:-}" WAYLAND_DISPLAY="${WAYLAND_DISPLAY:-}"
               DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-unix:path=$runtime_dir/bus}"
               XAUTHORITY="${XAUTHORITY:-}" XDG_CURRENT_DESKTOP="${XDG_CURRENT_DESKTOP:-}"
               XDG_SESSION_TYPE="${XDG_SESSION_TYPE:-}" "${member_env[@]}")
fi
if [ "$mode" != check ]; then
  # The password is asked once, here, rather than in the middle of a build; not at all where
  # sudo needs none (a NOPASSWD rule: "sudo -v" asks even then, as sudoers' verifypw has it).
  [ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null || sudo -v ||
    fail "sudo is needed for the packages and the daemons"
fi

if [ "$mode" = uninstall ]; then
  mapfile -t present < <(installed_packages)
  if [ "${#present[@]}" -gt 0 ]; then
    if [ "$purge" -eq 1 ]; then say "Purging ${present[*]}"; as_root apt-get purge -y "${present[@]}"
    else say "Removing ${present[*]}"; as_root apt-get remove -y "${present[@]}"
    fi
  elif [ "$purge" -eq 1 ] && dpkg-query -W velmora-daemons >/dev/null 2>&1; then
    # Removed earlier, its data kept: purged now.
    as_root apt-get purge -y velmora velmora-daemons
  else
    say "no Velmora package is installed"
  fi
  remove_legacy_install
  unregister_scheme
  say "Velmora is uninstalled"
  exit 0
fi

say "Packages this needs (debian-packages.txt)"
"$root/scripts/install-packages.sh"

# The packages are built from a copy of the checkout (dpkg-buildpackage writes beside its
# source folder and into debian/), kept with its build folder between runs so that a second
# run compiles only what changed. A build folder is built by its owner: root's own (a CI
# build) stays root's.
builder=as_user
if [ "$(id -u)" -eq 0 ] && { [ ! -e "$build" ] || [ "$(stat -c %u "$build")" -eq 0 ]; }; then builder=; fi
say "Building the packages in $build"
$builder mkdir -p "$build/src"
$builder rsync -a --delete --exclude=/build/ --exclude=/.git/ --exclude='/obj-*/' "$root/" "$build/src/"
version=$(cd "$build/src" && dpkg-parsechangelog -S Version)
arch=$(dpkg --print-architecture)
$builder rm -f "$build"/velmora*_"$version"_*.deb "$build"/velmora_"$version"_*.changes "$build"/velmora_"$version"_*.buildinfo
# -nc: no clean first, so the build folder (and ccache) carry over; tests run in scripts/test.sh.
# The build folder's path is left out of the compile commands (reproducible=-fix...): the
# packages are for this machine, and ccache then serves a checkout in another folder too.
(cd "$build/src" && DEB_BUILD_OPTIONS="parallel=$jobs nocheck" \
  DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath" \
  $builder dpkg-buildpackage -b -us -uc -nc) ||
  fail "the package build failed"
debs=()
for name in "${packages[@]}"; do
  deb=$build/${name}_${version}_$arch.deb
  [ -f "$deb" ] || fail "the package build made no $deb"
  debs+=("$deb")
done
say "Built ${debs[*]##*/}"

if [ "$mode" = check ]; then
  problems=0
  problem() { printf 'run.sh --check: %s\n' "$*" >&2; problems=$((problems + 1)); }
  contents=$(for deb in "${debs[@]}"; do dpkg-deb --contents "$deb"; done | awk '{ print $NF }' | sed 's/^\.//')
  has() { grep -qxF -- "$1" <<<"$contents" || problem "no package holds $1"; }
  for program in "$app_id.helper" "$app_id.tunnels" "$app_id.assistant" "$app_id.ovpnDnsManager"; do
    has "/usr/libexec/velmora/$program"
  done
  for unit in "${units[@]}"; do has "/lib/systemd/system/$unit"; done
  for file in /usr/bin/Velmora /usr/bin/VelmoraLauncher "/usr/share/polkit-1/actions/$app_id.policy" \
              "/usr/share/applications/$desktop_entry" /usr/share/icons/hicolor/scalable/apps/velmora.svg \
              "/etc/velmora/$app_id.helper.json"; do
    has "$file"
  done
  # The units as the packages carry them: each starts an installed daemon, as root.
  unpacked=$(mktemp -d "${TMPDIR:-/tmp}/velmora-run-check.XXXXXX")
  trap 'rm -rf "$unpacked"' EXIT
  for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$unpacked"; done
  for unit in "${units[@]}"; do
    file=$unpacked/lib/systemd/system/$unit
    [ -f "$file" ] || continue
    exec_start=$(sed -n 's/^ExecStart=//p' "$file")
    [ -x "$unpacked${exec_start%% *}" ] || problem "$unit starts '$exec_start', which no package installs"
    grep -q '^User=root$' "$file" || problem "$unit does not say it runs as root"
  done
  entry=$unpacked/usr/share/applications/$desktop_entry
  if [ -f "$entry" ]; then
    desktop-file-validate "$entry" || problem "$desktop_entry is not a valid desktop entry"
    grep -q "MimeType=.*$scheme" "$entry" || problem "$desktop_entry does not declare $scheme"
  fi
  say "lintian"
  lintian --fail-on error,warning "$build/velmora_${version}_$arch.changes" || problem "lintian found errors or warnings"
  [ "$problems" -eq 0 ] || fail "$problems problem(s) in the packages"
  say "The packages check out; nothing was installed or started"
  exit 0
fi

remove_legacy_install
say "Installing ${debs[*]##*/} with apt"
# --reinstall: a rebuild of the same version replaces the installed one.
as_root apt-get install -y --reinstall "${debs[@]}"
# The daemons serve the members of the group "velmora", which the package made.
id -nG "$user" | tr ' ' '\n' | grep -qx velmora || as_root usermod -aG velmora "$user"
as_user env "${member_env[@]}" xdg-mime default "$desktop_entry" "$scheme"
if [ "$mode" = install ]; then
  say "Installed; Velmora was not started (scripts/run.sh --uninstall removes it)"
  exit 0
fi

started_daemons=()
cleanup_done=0
local_pid=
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
  for pid in "${started_daemons[@]}"; do as_root kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ -d /run/systemd/system ]; then
  say "The daemons run as their units: ${units[*]}"
else
  # No systemd (a container): the package could start nothing; what the units'
  # RuntimeDirectory= and StateDirectory= would make, and the daemons, for this run.
  as_root install -d -m 0755 "/run/$app_id.helper" "/run/$app_id.tunnels" "/run/$app_id.assistant"
  as_root install -d -m 0700 "/var/lib/$app_id" "/var/lib/$app_id.tunnels" "/var/lib/$app_id.assistant"
  for program in "$app_id.helper" "$app_id.tunnels" "$app_id.assistant"; do
    # shellcheck disable=SC2016  # expanded by the inner shell
    pid=$(as_root bash -c 'umask 077; setsid "$1" </dev/null >/dev/null 2>&1 & echo $!' _ "/usr/libexec/velmora/$program")
    started_daemons+=("$pid")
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
  local_build=$root/build/local
  say "Building velmora-local in $local_build"
  as_user cmake -S "$root" -B "$local_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF \
    -DVELMORA_BUILD_BENCHMARKS=OFF -DVELMORA_BUILD_FUZZERS=OFF -DVELMORA_BUILD_LOCAL=ON >/dev/null
  as_user cmake --build "$local_build" --target velmora_local -j "$jobs"
  local_program=$local_build/testsupport/velmora-local
  # The lab's home, kept between runs together with what velmora-local keeps of its member
  # and session there, so that a second run starts signed in with the same settings.
  home_folder=$member_home/.local/state/velmora-local
  if [ "$fresh" -eq 1 ] && [ -e "$home_folder" ]; then
    say "Starting from a fresh lab home (removing $home_folder)"
    as_user rm -rf -- "$home_folder"
  fi
  as_user mkdir -p -m 0700 -- "$home_folder"
  [ -d "$home_folder" ] && [ ! -L "$home_folder" ] && [ "$(stat -c %u "$home_folder")" -eq "$uid" ] ||
    fail "$home_folder is not a folder of $user's"
  setting=$home_folder/local-service.json
  say "Starting velmora-local (lab home $home_folder; --fresh for a new one)"
  local_command=("$local_program" --setting "$setting" --state "$home_folder/lab-state.json" --owner "$uid:$gid"
                 --stdin-lifeline)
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
  # The browser Velmora opens for the web sign-in takes the member's own home and XDG
  # folders from these (a first-run profile in the throwaway folder otherwise).
  for entry in "${member_env[@]}"; do velmora_env+=("VELMORA_DESKTOP_$entry"); done
  say "A Velmora already running would take this start over: quit it first"
fi

say "Starting Velmora as $user"
command_line=(env "${velmora_env[@]}" /usr/bin/Velmora)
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
