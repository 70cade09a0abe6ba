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
#                             and its removal, and starts nothing (CI runs this)
#   scripts/run.sh --install-only
#                             installs and registers as the run does, and starts nothing
#   scripts/run.sh --uninstall
#                             stops and removes what the run installed: the files under the
#                             prefix (as its manifest lists them), the helpers' units and
#                             folders, the kill switch's table, rules file and boot unit, the
#                             group "velmora", the polkit action, the velmora://
#                             registration, the desktop entry and icon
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
# What the install lists for its removal, under the prefix it went to.
manifest_name=share/velmora/install_manifest.txt

usage() { sed -n '2,26p' "$0" | sed 's/^# \{0,1\}//'; }
say() { printf '==> %s\n' "$*"; }
fail() { printf 'run.sh: %s\n' "$*" >&2; exit 1; }

while [ $# -gt 0 ]; do
  case "$1" in
    --local) mode=local ;;
    --check) mode=check ;;
    --install-only) mode=install ;;
    --uninstall) mode=uninstall ;;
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
case "$prefix" in /?*) ;; *) fail "--prefix needs an absolute folder other than /" ;; esac
prefix=$(realpath -m -s -- "$prefix")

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

# An install lists what it made in $prefix/share/velmora/install_manifest.txt, for
# --uninstall: "file PATH" for each file CMake installed (its install_manifest.txt), "dir PATH"
# for each folder that was not there before, "cache PATH" for the icon and desktop-entry
# caches its registration made where there were none. An install over an earlier one keeps
# the earlier lines: what that one made is still ours to remove.
as_installer() {
  if [ "$mode" = check ]; then "$@"; else as_root "$@"; fi
}
icon_theme=share/icons/hicolor
caches=("$icon_theme/icon-theme.cache" share/applications/mimeinfo.cache)
refresh_caches() {  # prefix
  if [ -d "$1/$icon_theme" ] && command -v gtk-update-icon-cache >/dev/null; then
    # -t: a theme folder under /usr/local has no index.theme of its own.
    as_installer gtk-update-icon-cache -q -t -f "$1/$icon_theme" || true
  fi
  if [ -d "$1/share/applications" ] && command -v update-desktop-database >/dev/null; then
    as_installer update-desktop-database "$1/share/applications" || true
  fi
}
install_into() {  # prefix
  local target=$1 before listing file folder cache
  before=$(mktemp "${TMPDIR:-/tmp}/velmora-install-before.XXXXXX")
  listing=$(mktemp "${TMPDIR:-/tmp}/velmora-install-manifest.XXXXXX")
  # What was there before, to tell our folders and caches from others'.
  if [ -d "$target" ]; then find "$target" -xdev -type d >"$before" 2>/dev/null || true; fi
  for cache in "${caches[@]}"; do
    if [ -e "$target/$cache" ]; then printf '%s\n' "$target/$cache" >>"$before"; fi
  done
  as_installer cmake --install "$build" --prefix "$target" >/dev/null
  refresh_caches "$target"
  {
    if [ -f "$target/$manifest_name" ]; then grep -E '^(file|dir|cache) /' "$target/$manifest_name" || true; fi
    # CMake ends its list without a newline: the last line counts too.
    while IFS= read -r file || [ -n "$file" ]; do
      printf 'file %s\n' "$file"
      folder=${file%/*}
      while [ "${#folder}" -gt "${#target}" ]; do
        grep -qxF -- "$folder" "$before" || printf 'dir %s\n' "$folder"
        folder=${folder%/*}
      done
    done <"$build/install_manifest.txt"
    for cache in "${caches[@]}"; do
      if [ -e "$target/$cache" ] && ! grep -qxF -- "$target/$cache" "$before"; then printf 'cache %s\n' "$target/$cache"; fi
    done
  } | sort -u >"$listing"
  as_installer install -D -m 0644 "$listing" "$target/$manifest_name"
  rm -f "$before" "$listing"
}

# Removes what the manifest under the prefix lists: only paths inside the prefix, files one
# by one (never a folder's whole content), folders only when they are empty, and a cache
# that was there before the install is brought up to date instead. An install of an
# earlier run.sh has no manifest: the build's install_manifest.txt names its files then.
uninstall_from() {  # prefix
  local target=$1 list kind path
  local files=() folders=() ours=() stale=()
  list=$(mktemp "${TMPDIR:-/tmp}/velmora-uninstall.XXXXXX")
  if [ -f "$target/$manifest_name" ]; then
    cp "$target/$manifest_name" "$list"
  elif [ -f "${build:-$root/build/run}/install_manifest.txt" ]; then
    say "no manifest under $target: the files ${build:-$root/build/run}/install_manifest.txt lists"
    sed 's/^/file /' "${build:-$root/build/run}/install_manifest.txt" >"$list"
  else
    rm -f "$list"
    say "nothing of Velmora's is listed under $target"
    return 0
  fi
  while read -r kind path || [ -n "$kind" ]; do
    case "$path" in "$target"/?*) ;; *) say "skipped '$path': not inside $target"; continue ;; esac
    case "$path/" in */../*|*/./*|*//*) say "skipped '$path': not a plain path"; continue ;; esac
    case "$kind" in
      file) files+=("$path") ;;
      dir) folders+=("$path") ;;
      cache) ours+=("$path") ;;
    esac
  done <"$list"
  rm -f "$list"
  # Folders named ours (libexec/velmora, share/velmora, etc/velmora and below) go when empty
  # also where the manifest does not name them: an install over one of an earlier run.sh
  # found them there.
  for path in "${files[@]}"; do
    path=${path%/*}
    while [ "${#path}" -gt "${#target}" ]; do
      case "${path#"$target"}/" in */velmora/*) folders+=("$path") ;; esac
      path=${path%/*}
    done
  done
  [ "${#files[@]}" -eq 0 ] || as_installer rm -f -- "${files[@]}"
  as_installer rm -f -- "$target/$manifest_name"
  for path in "${ours[@]}"; do as_installer rm -f -- "$path"; done
  for cache in "${caches[@]}"; do
    printf '%s\n' "${ours[@]}" | grep -qxF -- "$target/$cache" || stale+=("$cache")
  done
  # Caches of others' icons and entries: brought up to date without ours.
  for cache in "${stale[@]}"; do
    if [ -e "$target/$cache" ]; then
      case "$cache" in
        "$icon_theme"/*) as_installer gtk-update-icon-cache -q -t -f "$target/$icon_theme" || true ;;
        *) as_installer update-desktop-database "$target/share/applications" || true ;;
      esac
    fi
  done
  # The deepest first, so a folder's own empty folders are gone before it.
  mapfile -t folders < <(printf '%s\n' "${folders[@]}" | sort -u | awk 'NF { print length($0) "\t" $0 }' | sort -rn | cut -f2-)
  for path in "${folders[@]}"; do
    if [ -d "$path" ]; then as_installer rmdir --ignore-fail-on-non-empty -- "$path"; fi
  done
}

# The helpers run the programs installed under libexec/velmora: stopped by their units, and
# where no systemd runs (or a program was started by hand) by their process ids.
stop_installed_programs() {
  # shellcheck disable=SC2016  # expanded by the inner shell
  as_root bash -c '
    folder=$1 pids=()
    while IFS= read -r link; do
      pid=${link#/proc/}
      pids+=("${pid%/exe}")
    done < <(find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$folder/*" 2>/dev/null)
    [ "${#pids[@]}" -gt 0 ] || exit 0
    echo "==> stopping ${#pids[@]} helper process(es): ${pids[*]}"
    kill -TERM "${pids[@]}" 2>/dev/null || true
    for _ in $(seq 1 100); do
      alive=0
      for pid in "${pids[@]}"; do if kill -0 "$pid" 2>/dev/null; then alive=1; fi; done
      [ "$alive" -eq 1 ] || exit 0
      sleep 0.1
    done
    kill -KILL "${pids[@]}" 2>/dev/null || true' _ "$prefix/libexec/velmora"
}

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

# The kill switch outlives its daemon by design, so with the program gone nothing could lift
# it: its table goes, and so do its rules file and the boot unit (with its link) that would
# load the saved rules again at every start. The paths are the build's settings, their
# defaults without a configured build.
remove_kill_switch() {
  local cache=${build:-$root/build/run}/CMakeCache.txt rules=/etc/velmora.pf.conf units_folder=/etc/systemd/system value
  if [ -f "$cache" ]; then
    value=$(sed -n 's/^VELMORA_ASSISTANT_RULES_FILE:[A-Z]*=//p' "$cache")
    case "$value" in /?*) rules=$value ;; esac
    value=$(sed -n 's/^VELMORA_ASSISTANT_UNIT_FOLDER:[A-Z]*=//p' "$cache")
    case "$value" in /?*) units_folder=$value ;; esac
  fi
  as_root nft delete table inet velmora_killswitch >/dev/null 2>&1 || true
  local files=() file
  for file in "$rules" "$units_folder/multi-user.target.wants/velmora.pf.monitor.service" \
              "$units_folder/velmora.pf.monitor.service"; do
    if [ -e "$file" ] || [ -L "$file" ]; then files+=("$file"); fi
  done
  [ "${#files[@]}" -eq 0 ] || as_root rm -f -- "${files[@]}"
}

uninstall() {
  say "Uninstall from $prefix"
  if [ -n "$(find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$prefix/bin/Velmora" 2>/dev/null)" ]; then
    say "Velmora still runs from $prefix: quit it (its files go now)"
  fi
  local systemd=0
  if [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then systemd=1; fi
  if [ "$systemd" -eq 1 ]; then
    say "stopping and disabling ${units[*]}"
    as_root systemctl disable --now "${units[@]}" >/dev/null 2>&1 || true
  fi
  stop_installed_programs
  uninstall_from "$prefix"
  remove_kill_switch
  if [ "$systemd" -eq 1 ]; then
    as_root systemctl daemon-reload
    as_root systemctl reset-failed "${units[@]}" >/dev/null 2>&1 || true
  fi
  # What the units' RuntimeDirectory= and StateDirectory= made (or run.sh, without systemd),
  # and the shared store beside them.
  local folders=() folder
  for folder in "/run/$app_id" "/run/$app_id.helper" "/run/$app_id.tunnels" "/run/$app_id.assistant" \
                "/var/lib/$app_id" "/var/lib/$app_id.tunnels" "/var/lib/$app_id.assistant"; do
    if [ -e "$folder" ]; then folders+=("$folder"); fi
  done
  [ "${#folders[@]}" -eq 0 ] || as_root rm -rf -- "${folders[@]}"
  if [ "$prefix" != /usr ] && [ -e "/usr/share/polkit-1/actions/$app_id.policy" ]; then
    as_root rm -f -- "/usr/share/polkit-1/actions/$app_id.policy"
  fi
  if getent group velmora >/dev/null; then
    as_root groupdel velmora || say "the group velmora stays: groupdel refused it"
  fi
  unregister_scheme
  say "Velmora is uninstalled from $prefix"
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

# The desktop session the program shows in. Under sudo the session's variables may have
# been dropped: the user's runtime folder still names the bus and a Wayland socket.
if [ "$mode" = run ] || [ "$mode" = local ]; then
  if [ "$(id -u)" -eq 0 ] && [ "$uid" -eq 0 ]; then
    fail "run it as your desktop user, not as root: it asks sudo for the steps that need root"
  fi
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
terminal inside your desktop session (or use --check to build and check the install only).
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
    fail "sudo is needed for the packages, the install and the helpers"
fi

if [ "$mode" = uninstall ]; then
  uninstall
  exit 0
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
# A build folder is built by its owner: root's own (a CI or test build) stays root's.
if [ "$(id -u)" -eq 0 ] && [ "$(stat -c %u "$build")" -eq 0 ]; then
  cmake --build "$build" -j "$jobs"
else
  as_user cmake --build "$build" -j "$jobs"
fi

# The program finds its helpers and resources under the prefix it was configured with.
configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
if [ "$mode" != check ] && [ "$configured" != "$prefix" ]; then
  fail "the build in $build is configured for the prefix $configured: give --prefix $configured (or another --build-dir)"
fi

# --check: an install into a temporary prefix, looked at and removed; nothing starts.
if [ "$mode" = check ]; then
  staging=$(mktemp -d "${TMPDIR:-/tmp}/velmora-run-check.XXXXXX")
  xdg=$(mktemp -d "${TMPDIR:-/tmp}/velmora-run-check-xdg.XXXXXX")
  trap 'rm -rf "$staging" "$xdg"' EXIT
  say "Install into $staging"
  install_into "$staging"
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
    icon=$(sed -n 's/^Icon=//p' "$staging/share/applications/$desktop_entry")
    [ -f "$staging/$icon_theme/scalable/apps/$icon.svg" ] || problem "$desktop_entry names the icon '$icon', which is not installed"
  else
    say "$desktop_entry is not installed yet: the scheme registration is left out of the check"
  fi
  grep -qxF "file $staging/bin/Velmora" "$staging/$manifest_name" 2>/dev/null ||
    [ ! -x "$staging/bin/Velmora" ] || problem "$manifest_name does not list bin/Velmora"
  # The removal --uninstall makes of the files: nothing of the install stays.
  say "Uninstall from $staging"
  uninstall_from "$staging"
  left=$(find "$staging" -mindepth 1 | head -n 20 | tr '\n' ' ')
  [ -z "$left" ] || problem "--uninstall left these under the prefix: $left"
  if [ -d /run/systemd/system ]; then say "would start: systemctl enable --now ${units[*]}"
  else say "would start the helpers directly as root (no systemd here)"
  fi
  [ "$problems" -eq 0 ] || fail "$problems problem(s) in the install"
  say "The install checks out; nothing was started"
  exit 0
fi

say "Install into $prefix"
install_into "$prefix"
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
  as_user env "${member_env[@]}" xdg-mime default "$desktop_entry" "$scheme"
fi
if [ "$mode" = install ]; then
  say "Installed; nothing was started (scripts/run.sh --uninstall removes it)"
  exit 0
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
  # The browser Velmora opens for the web sign-in takes the member's own home and XDG
  # folders from these (a first-run profile in the throwaway folder otherwise).
  for entry in "${member_env[@]}"; do velmora_env+=("VELMORA_DESKTOP_$entry"); done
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
