#!/usr/bin/env bash
# The Debian packages through their whole life on a throwaway root: built twice (the version
# debian/changelog names, then a higher one), installed, upgraded, removed and purged with
# dpkg, and checked after each step; at the end nothing of ours may be left but what dpkg
# itself keeps. lintian checks the packages of the first build.
#
# The throwaway root is this computer's own / under an overlay whose upper layer is a tmpfs,
# inside private mount, process and network namespaces: every change the packages make lands
# in that tmpfs and goes with the namespaces, and the network namespace has no link but its
# own loopback, so nothing reaches the network. /run there is a fresh tmpfs: without
# /run/systemd/system the maintainer scripts' deb-systemd-invoke and systemctl start, stop
# and reload nothing, as on any system that does not run systemd. deb-systemd-helper still
# makes the units' enable links under /etc/systemd/system, and they must go again on purge.
# The tunnel service is started by hand, as root, the way its unit would, so a member's
# stored profiles are real; it is stopped by hand before each package step, as
# deb-systemd-invoke would stop the unit.
#
# The whole program's first run (the scenario test velmora_scenario_tests, given as
# SCENARIO_PROGRAM) runs inside the throwaway root against the installed packages, after the
# install and again after the upgrade: it takes the daemons and the program from /usr as the
# packages put them there, and drives the program under Xvfb as an ordinary user against
# velmora-local, in network namespaces of its own. It runs with a fresh /tmp; its screenshots
# go to BUILD_DIR/screenshots/scenario-package-VERSION.
#
# The upgrade itself is made by a second scenario test, velmora_upgrade_scenario_tests (given
# as UPGRADE_SCENARIO_PROGRAM), in the same way: the member signs in and the program keeps
# running while the scenario installs the newer packages with dpkg -i (their paths handed in
# by VELMORA_SCENARIO_UPGRADE_PACKAGES) and starts the daemons again from the new files; the
# same program process then connects over OpenVPN and turns the kill switch on and off. The
# upgrade's checks follow as after a plain dpkg -i, which stands in its place where there is
# no scenario. Its screenshots go to BUILD_DIR/screenshots/scenario-package-upgrade.
#
# Usage (as root): package-lifecycle.sh BUILD_DIR [SCENARIO_PROGRAM [UPGRADE_SCENARIO_PROGRAM]].
# Exit 77: skipped.
# VELMORA_PACKAGE_JOBS: parallel compile jobs of the package builds (default 4, the CTest
# slots the test holds). VELMORA_PACKAGE_KEEP=1 keeps BUILD_DIR/package-lifecycle (the
# packages and the build logs) for a look after the run. VELMORA_PACKAGE_DEBS=DIR: the first
# version's packages are taken from DIR, where scripts/run.sh --check built and checked them
# from this same tree (scripts/test.sh --all), instead of being built again here.
# The package builds compile through the ccache of whoever runs the test (debian/rules), so
# the second build compiles only what the version change touches: the version reaches one
# object (and one more, which names the source folder, where run.sh built the first version in
# another folder). The test counts what that build compiled, and where it built the first
# version itself fails when that is more than a few files.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
app=com.quillon.macos.crewvane
units=(velmora-openvpn-helper.service velmora-tunnels.service velmora-always-on.service)
# The names earlier versions gave the same units, in the same order: the first version's
# daemons package is installed as those versions made it (see former_names_package), so the
# upgrade shows the units taking their new names.
former_units=("$app.helper.service" "$app.tunnels.service" "$app.assistant.service")
member=velmora-test-member

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }
# Whether a program holds the version as a string of its own (ended by a NUL byte, not the tail
# of a longer number): the linker may place it right after other text without a NUL between,
# where strings(1) would show the two as one.
carries_version() {  # program, version
  LC_ALL=C grep -qaP "(?<![0-9.])${2//./\\.}\x00" "$1"
}
say() { printf '==> %s\n' "$*"; }

if [ "${1:-}" != --inside ]; then
  build=${1:?usage: package-lifecycle.sh BUILD_DIR [SCENARIO_PROGRAM [UPGRADE_SCENARIO_PROGRAM]]}
  scenario=${2:-}
  upgrade_scenario=${3:-}
  [ "$(id -u)" -eq 0 ] || skip "needs root (namespaces, chroot, dpkg)"
  for tool in dpkg-buildpackage dh dpkg-parsechangelog lintian unshare chroot nft ip python3 git strings; do
    command -v "$tool" >/dev/null || skip "needs $tool"
  done
  grep -qw overlay /proc/filesystems || modprobe overlay 2>/dev/null || skip "needs overlayfs"
  grep -qw overlay /proc/filesystems || skip "needs overlayfs"
  [ -d "$root/.git" ] || [ -f "$root/.git" ] || skip "$root is not a git checkout (its files are copied by git ls-files)"
  if [ -n "$scenario" ]; then
    [ -x "$scenario" ] || fail "the scenario program $scenario is not built"
    [ -z "$upgrade_scenario" ] || [ -x "$upgrade_scenario" ] || fail "the upgrade's scenario program $upgrade_scenario is not built"
    # What the scenario needs beside the packages; without it the packages are still
    # taken through their life, with no scenario.
    missing=
    for tool in Xvfb xdotool dbus-daemon dbus-send setpriv import timeout nsenter curl ping openvpn; do
      command -v "$tool" >/dev/null || missing="$missing $tool"
    done
    [ -w /dev/net/tun ] || missing="$missing /dev/net/tun"
    if [ -n "$missing" ]; then
      say "NOTE: the installed program's scenario is left out: it needs$missing"
      scenario=
      upgrade_scenario=
    fi
  fi

  # A fixed folder in the build tree: both builds (and the next run) compile at the same
  # path, so ccache finds the first build's objects by their command lines directly.
  work=$build/package-lifecycle
  cleanup() {
    local status=$?
    if [ "${VELMORA_PACKAGE_KEEP:-0}" = 1 ]; then rm -rf "$work/source" "$work/layers"; else rm -rf "$work"; fi
    exit "$status"
  }
  trap cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  rm -rf "$work"
  mkdir -p "$work/source" "$work/v1" "$work/v2"
  source=$work/source/velmora

  say "Copying the source tree (what git tracks or would track)"
  mkdir -p "$source"
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
     while IFS= read -r -d '' file; do [ -e "$file" ] || [ -L "$file" ] && printf '%s\0' "$file"; done |
     tar -cf - --null -T -) | tar -xf - -C "$source"

  v1=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
  cmake_version=$(sed -n 's/^project(Velmora VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
  [ "$v1" = "$cmake_version" ] ||
    fail "debian/changelog names $v1 but CMakeLists.txt builds $cmake_version: the package would not carry the program's version"
  case "$v1" in *[!0-9.]*|'') fail "the version $v1 is not a plain upstream version of a native package" ;; esac
  v2=${v1%.*}.$(( ${v1##*.} + 1 ))

  jobs=${VELMORA_PACKAGE_JOBS:-4}
  package_build() {  # version, destination folder, further DEB_BUILD_OPTIONS
    local started ended
    started=$(date +%s)
    # As scripts/run.sh builds them: the build folder's path left out of the compile
    # commands, so ccache serves the same files built in another folder (a CI clone).
    (cd "$source" && DEB_BUILD_OPTIONS="parallel=$jobs ${3:-}" \
       DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath" \
       dpkg-buildpackage -us -uc -b >"$work/build-$1.log" 2>&1) ||
      { tail -n 60 "$work/build-$1.log"; fail "the package build of $1 (log above)"; }
    ended=$(date +%s)
    mv "$work/source"/*.deb "$work/source"/*.changes "$work/source"/*.buildinfo "$2/"
    say "built $1 in $((ended - started)) s"
    echo "$1 $((ended - started))" >>"$work/timings"
  }

  if [ -n "${VELMORA_PACKAGE_DEBS:-}" ]; then
    say "The $v1 packages built by scripts/run.sh --check in $VELMORA_PACKAGE_DEBS"
    for file in velmora_"$v1"_amd64.deb velmora-daemons_"$v1"_amd64.deb velmora_"$v1"_amd64.changes; do
      [ -f "$VELMORA_PACKAGE_DEBS/$file" ] || fail "$VELMORA_PACKAGE_DEBS holds no $file (run.sh --check builds it)"
    done
    # The .changes names every file lintian reads beside it.
    while read -r file; do
      cp "$VELMORA_PACKAGE_DEBS/$file" "$work/v1/" || fail "$file, named by the $v1 .changes, is not in $VELMORA_PACKAGE_DEBS"
    done < <(sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]\{32\} [0-9]* [^ ]* [^ ]* \([^ ]*\)$/\1/p' "$VELMORA_PACKAGE_DEBS/velmora_${v1}_amd64.changes")
    cp "$VELMORA_PACKAGE_DEBS/velmora_${v1}_amd64.changes" "$work/v1/"
  else
    say "Package build of $v1"
    package_build "$v1" "$work/v1"
  fi

  say "Package build of $v2 (a changelog entry and the project version, nothing else)"
  {
    printf 'velmora (%s) bookworm; urgency=medium\n\n  * Lifecycle test build.\n\n' "$v2"
    printf ' -- %s  %s\n\n' "$(dpkg-parsechangelog -l "$source/debian/changelog" -S Maintainer)" "$(date -R)"
    cat "$source/debian/changelog"
  } >"$source/debian/changelog.new"
  mv "$source/debian/changelog.new" "$source/debian/changelog"
  sed -i "s/^project(Velmora VERSION $v1 /project(Velmora VERSION $v2 /" "$source/CMakeLists.txt"
  grep -q "^project(Velmora VERSION $v2 " "$source/CMakeLists.txt" || fail "could not set the project version $v2"
  # Only the lifecycle installs these: no debug symbol packages (their compression alone
  # takes minutes). ccache's record of each compilation of this build says what it compiled.
  export CCACHE_STATSLOG=$work/ccache-$v2.log
  package_build "$v2" "$work/v2" noautodbgsym
  unset CCACHE_STATSLOG
  if command -v ccache >/dev/null && [ -f "$work/ccache-$v2.log" ]; then
    compiled=$(grep -cx cache_miss "$work/ccache-$v2.log" || true)
    cached=$(grep -cE '^(direct_cache_hit|preprocessed_cache_hit)$' "$work/ccache-$v2.log" || true)
    say "the $v2 build compiled $compiled file(s) and took $cached from ccache"
    echo "v2-compiled $compiled v2-cached $cached" >>"$work/timings"
    # Its one file of its own is BundleInfo.cpp. Where the first version was built elsewhere
    # (by run.sh, maybe with another user's cache) this is only reported.
    if [ -z "${VELMORA_PACKAGE_DEBS:-}" ] && [ "$compiled" -gt 3 ]; then
      awk '/^# / { file = $2 } $0 == "cache_miss" { print "  compiled: " file }' "$work/ccache-$v2.log" | head -n 20
      fail "the $v2 build compiled $compiled files, where only the version's own should be compiled again: the version reaches more objects than it needs"
    fi
  fi
  rm -rf "$work/source"

  say "Packages"
  for version in "$v1" "$v2"; do
    folder=$work/v1
    [ "$version" = "$v1" ] || folder=$work/v2
    for package in velmora velmora-daemons; do
      deb=$folder/${package}_${version}_amd64.deb
      [ -f "$deb" ] || fail "no $(basename "$deb") was built"
      [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$(basename "$deb") says version $(dpkg-deb -f "$deb" Version)"
    done
    # The program carries the version it is packaged as (its bundle version is compiled in).
    program=$(mktemp -d "$work/program.XXXXXX")
    dpkg-deb -x "$folder/velmora_${version}_amd64.deb" "$program"
    carries_version "$program/usr/bin/Velmora" "$version" || fail "Velmora of the $version package does not carry $version"
    for other in "$v1" "$v2"; do
      if [ "$other" != "$version" ] && carries_version "$program/usr/bin/Velmora" "$other"; then
        fail "Velmora of the $version package carries $other too"
      fi
    done
    rm -rf "$program"
  done
  say "both packages carry their version, in their control data and in the program"

  # The packages as debian/changelog ships them.
  say "lintian over the $v1 packages"
  started=$(date +%s)
  lintian --fail-on error,warning --tag-display-limit 0 "$work/v1/velmora_${v1}_amd64.changes" ||
    fail "lintian found errors or warnings (above)"
  echo "lintian $(($(date +%s) - started))" >>"$work/timings"

  say "Lifecycle in a throwaway root"
  mkdir -p "$work/layers"
  # The scenario's screenshots are bound from the build tree into the root (a mount point
  # must stand before the root is laid over /, and outside it they outlive the root).
  if [ -n "$scenario" ]; then
    mkdir -p "$build/screenshots/scenario" "$build/screenshots/scenario-package-$v1" "$build/screenshots/scenario-package-$v2" \
      "$build/screenshots/scenario-package-upgrade"
  fi
  started=$(date +%s)
  # --kill-child: should this script be stopped, the namespace's first process and with it
  # every process in the namespace ends too.
  unshare --mount --propagation private --pid --fork --kill-child --net --ipc --uts \
    bash "$0" --inside "$build" "$work" "$v1" "$v2" "$scenario" "$upgrade_scenario" &
  wait $! || fail "the lifecycle (above)"
  echo "lifecycle $(($(date +%s) - started))" >>"$work/timings"
  say "timings (seconds): $(tr '\n' ' ' <"$work/timings")"
  exit 0
fi

# ---------------------------------------------------------------------------------------
# Inside the namespaces (process 1 of the process namespace: when it ends, every process
# left in it ends too, and the mounts go with the mount namespace).
build=$2
work=$3
v1=$4
v2=$5
scenario=$6
upgrade_scenario=$7
layers=$work/layers
mount -t tmpfs -o mode=0755 velmora-lifecycle "$layers"
mkdir -p "$layers/upper" "$layers/work" "$layers/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$layers/upper,workdir=$layers/work" "$layers/root"
upper=$layers/upper
r=$layers/root
mount --bind /dev "$r/dev"
mount -t proc proc "$r/proc"
mount -t sysfs sysfs "$r/sys"
mount -t tmpfs -o mode=0755 run "$r/run"
mkdir -p "$layers/debs"

# The daemons' package as the versions before the units' renaming made it: this build's
# package with its unit files, the maintainer scripts' unit names and the package's list of
# sums given the former names, and without the steps that move an earlier version's units to
# the new names (between the scripts' "former-unit-names" marks), which those versions did
# not have.
former_names_package() {  # package, result
  local tree=$layers/former-names i script
  rm -rf "$tree"
  dpkg-deb -R "$1" "$tree"
  for i in "${!units[@]}"; do
    mv "$tree/lib/systemd/system/${units[$i]}" "$tree/lib/systemd/system/${former_units[$i]}"
  done
  for script in "$tree"/DEBIAN/preinst "$tree"/DEBIAN/postinst "$tree"/DEBIAN/prerm "$tree"/DEBIAN/postrm \
                "$tree"/DEBIAN/md5sums; do
    [ -f "$script" ] || continue
    sed -i '/former-unit-names:begin/,/former-unit-names:end/d' "$script"
    for i in "${!units[@]}"; do sed -i "s/${units[$i]}/${former_units[$i]}/g" "$script"; done
  done
  dpkg-deb --build "$tree" "$2" >/dev/null
  rm -rf "$tree"
}
former_names_package "$work/v1/velmora-daemons_${v1}_amd64.deb" "$layers/debs/velmora-daemons_${v1}_amd64.deb"
cp "$work/v1/velmora_${v1}_amd64.deb" "$work/v2/velmora_${v2}_amd64.deb" "$work/v2/velmora-daemons_${v2}_amd64.deb" "$layers/debs/"
mount --bind "$layers/debs" "$r/mnt"
ip link set lo up

in_root() { chroot "$r" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
as_member() { in_root runuser -u "$member" -- env HOME="/home/$member" "$@"; }

failures=0
step=
check() {  # description, command...
  local what=$1
  shift
  if "$@"; then echo "ok: $step: $what"; else echo "FAILED: $step: $what"; failures=$((failures + 1)); fi
}
finish_step() {
  [ "$failures" -eq 0 ] || fail "$failures check(s) of the step \"$step\" failed"
}
absent() { [ ! -e "$r$1" ] && [ ! -L "$r$1" ]; }
present() { [ -e "$r$1" ] || [ -L "$r$1" ]; }  # a link's absolute target names a path in the root
has_group() { in_root getent group velmora >/dev/null; }
no_group() { ! in_root getent group velmora >/dev/null && ! grep -q '^velmora:' "$r/etc/group" "$r/etc/gshadow"; }
has_program_group() { in_root getent group velmora-program >/dev/null; }
no_program_group() {
  ! in_root getent group velmora-program >/dev/null && ! grep -q '^velmora-program:' "$r/etc/group" "$r/etc/gshadow"
}
# The program is root's, set-group-id to its own group: the credential the daemons know it by.
# The names are the root's own (the group is made there, not on this computer).
program_set_group_id() { [ "$(in_root stat -c '%U:%G %a' /usr/bin/Velmora)" = "root:velmora-program 2755" ]; }
member_in_group() { in_root id -nG "$member" | tr ' ' '\n' | grep -x velmora >/dev/null; }
status_is() { [ "$(in_root dpkg-query -W -f '${Status} ${Version}' "$1" 2>/dev/null)" = "$2" ]; }
not_known() { ! in_root dpkg-query -W "$1" >/dev/null 2>&1; }
enabled() { [ "$(readlink "$r/etc/systemd/system/multi-user.target.wants/$1")" = "/lib/systemd/system/$1" ]; }
not_enabled() { absent "/etc/systemd/system/multi-user.target.wants/$1"; }
man_index_names_us() {
  local index
  index=$(in_root accessdb /var/cache/man/index.db 2>/dev/null) || return 1
  grep -i velmora <<<"$index" >/dev/null
}
man_index_without_us() {
  local index
  index=$(in_root accessdb /var/cache/man/index.db 2>/dev/null) || return 1
  ! grep -i velmora <<<"$index" >/dev/null
}
same_as() { cmp -s "$r$1" "$2"; }
program_version() { carries_version "$r/usr/bin/Velmora" "$1"; }
# The autostart entry the program writes for a member names the launcher in TryExec too, so
# that once the package is gone the desktop skips the entry instead of failing at each login.
autostart_entry_tries_launcher() { LC_ALL=C grep -qaF "TryExec=" "$r/usr/bin/Velmora"; }
no_killswitch_table() { ! nft list ruleset | grep velmora >/dev/null; }
killswitch_in_force() { nft list table inet velmora_killswitch >/dev/null 2>&1; }
# A fresh network namespace's rules: only the kernel's three.
no_rules_of_ours() { [ "$(ip rule list | wc -l)" -eq 3 ] && [ "$(ip -6 rule list | wc -l)" -le 2 ]; }
# This script is process 1 of the process namespace; the glob is read before any command
# below starts, so every other process it finds outlived its step.
no_processes_of_ours() {
  local entry pid found=0
  for entry in "$r"/proc/[0-9]*; do
    pid=${entry#"$r"/proc/}
    [ "$pid" -ne 1 ] || continue
    [ -e "$entry" ] || continue
    echo "  left running: $pid $(readlink "$entry/exe" 2>/dev/null || true) $(tr '\0' ' ' <"$entry/cmdline" 2>/dev/null || true)"
    found=1
  done
  [ "$found" -eq 0 ]
}

# The tunnel service as its unit starts it (RuntimeDirectory= makes its runtime folder), and
# stopped as the unit stops it. Its process is this script's child.
service_pid=
start_tunnel_service() {
  install -d -m 0755 "$r/run/$app.tunnels"
  chroot "$r" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    "/usr/libexec/velmora/$app.tunnels" --log-stderr >>"$layers/tunnels.log" 2>&1 &
  service_pid=$!
  local socket=$r/run/$app.tunnels/tunnels.sock
  for _ in $(seq 1 300); do
    [ -S "$socket" ] && return 0
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$layers/tunnels.log"
  fail "$step: the tunnel service did not start (its log above)"
}
stop_tunnel_service() {
  [ -n "$service_pid" ] || return 0
  kill -TERM "$service_pid" 2>/dev/null || true
  # The unit gives it 30 s before it is killed.
  for _ in $(seq 1 300); do kill -0 "$service_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$service_pid" 2>/dev/null; then
    kill -KILL "$service_pid" 2>/dev/null || true
    fail "$step: the tunnel service did not stop within 30 s of SIGTERM"
  fi
  wait "$service_pid" 2>/dev/null || true
  service_pid=
}
# The whole program's first run against the installed packages (the scenario test, as root
# in the root; the program runs as an ordinary user there). Its /tmp, and the folder where
# Xvfb compiles its keymaps, are fresh tmpfs for the run, so nothing it leaves there reaches
# the upper layer.
run_scenario() {  # name (a version, or "upgrade"), program, further variables (NAME=VALUE)...
  local name=$1 program=$2 shots=$build/screenshots/scenario-package-$1 status=0 tree bound=()
  shift 2
  mount -t tmpfs -o mode=1777 scenario-tmp "$r/tmp"
  mount -t tmpfs -o mode=0755 scenario-xkb "$r/var/lib/xkb"
  # The scenario program finds its helpers in the checkout and its programs and screenshot
  # folder in the build tree, by the paths it was built with. A tree the fresh /tmp (or /run)
  # hides, as a clone under /tmp is, is bound in at its own path.
  for tree in "$root" "$build"; do
    if [ ! -d "$r$tree" ]; then
      mkdir -p "$r$tree"
      mount --bind "$tree" "$r$tree"
      bound=("$r$tree" "${bound[@]}")
    fi
  done
  mount --bind "$shots" "$r$build/screenshots/scenario"
  chroot "$r" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    VELMORA_SCENARIO_INSTALLED_PREFIX=/usr \
    ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
    "$@" "$program" >"$layers/scenario-$name.log" 2>&1 || status=$?
  umount "$r$build/screenshots/scenario"
  for tree in "${bound[@]}"; do umount "$tree"; done
  umount "$r/var/lib/xkb"
  umount "$r/tmp"
  if [ "$status" -ne 0 ] || ! grep -q '^\[  PASSED  \] 1 test' "$layers/scenario-$name.log" ||
     grep -q '^\[  SKIPPED \]' "$layers/scenario-$name.log"; then
    tail -n 300 "$layers/scenario-$name.log"
    return 1
  fi
  echo "  (screenshots in $shots)"
}
no_network_namespaces() { [ -z "$(in_root ip netns list)" ]; }

# One request of the tunnel service's protocol (a 4-byte big-endian length, then JSON), sent
# as the member through the program's credential (the service serves a member through the
# program alone: a process whose effective group is the program's); prints the reply's
# parameters.
tunnel_request() {  # method, params as JSON
  in_root setpriv --reuid="$member" --regid=velmora-program --init-groups --inh-caps=-all \
    env HOME="/home/$member" python3 -c '
import json, socket, struct, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(30)
s.connect(sys.argv[1])
body = json.dumps({"method": sys.argv[2], "id": 1, "params": json.loads(sys.argv[3])}).encode()
s.sendall(struct.pack(">I", len(body)) + body)
def exactly(n):
    data = b""
    while len(data) < n:
        part = s.recv(n - len(data))
        if not part:
            sys.exit("the tunnel service closed the connection")
        data += part
    return data
reply = json.loads(exactly(struct.unpack(">I", exactly(4))[0]))
print(json.dumps(reply.get("params")))
' "/run/$app.tunnels/tunnels.sock" "$1" "$2"
}

# The tunnel service started again as its unit would, asked as the member for the stored
# profiles, which must be the ones saved at the install, and stopped again.
check_profiles_served() {  # description
  local reply
  start_tunnel_service
  reply=$(tunnel_request loadProfiles '{}') || reply="(none)"
  check "$1 (reply $reply)" \
    test "$reply" = "$(python3 -c 'import json,sys; print(json.dumps({"text": sys.argv[1]}))' "$profiles")"
  stop_tunnel_service
}

# What the upper layer holds: type, mode, owner, and the content's checksum (or a link's target).
snapshot() {  # output file
  (cd "$upper" && find . -mindepth 1 -printf '%y %m %U:%G %p %l\n' | sort -k4) |
    while read -r kind mode owner path rest; do
      case "$kind" in
        f) printf '%s %s %s %s %s\n' "$kind" "$mode" "$owner" "${path#.}" "$(md5sum <"$upper/$path" | cut -d' ' -f1)" ;;
        c) printf '%s %s %s %s %s\n' "$kind" "$mode" "$owner" "${path#.}" "$(stat -c %t:%T "$upper/$path")" ;;
        *) printf '%s %s %s %s %s\n' "$kind" "$mode" "$owner" "${path#.}" "$rest" ;;
      esac
    done >"$1"
}

say "The throwaway root, before the packages"
step="the root"
if has_group; then in_root groupdel velmora; fi   # this computer's own install is none of the test's
if has_program_group; then in_root groupdel velmora-program; fi
for package in velmora velmora-daemons; do
  if ! not_known "$package"; then in_root dpkg --purge --force-all "$package" >/dev/null; fi
done
# A member with data, settings, logs and a login start of their own in the home folder.
in_root useradd --create-home --shell /bin/bash "$member"
home=/home/$member
as_member mkdir -p "$home/.local/share/$app" "$home/.local/state/$app/Logs" "$home/.config/autostart"
as_member sh -c "echo '{\"organization\":\"demo\"}' >$home/.local/share/$app/settings.json"
as_member sh -c "echo 'a line of the log' >$home/.local/state/$app/Logs/Velmora.log"
as_member sh -c "printf '[Desktop Entry]\nType=Application\nName=Velmora\nExec=VelmoraLauncher\n' >$home/.config/autostart/$app.desktop"
(cd "$r$home" && find . -type f -exec md5sum {} + | sort -k2) >"$layers/member-files"
member_files_untouched() { (cd "$r$home" && find . -type f -exec md5sum {} + | sort -k2) | cmp -s - "$layers/member-files"; }
# man-db's caches brought up to date for this computer's own pages first: its run after the
# purge below would otherwise make, say, the folder of a language whose pages another
# package brought, and count it as ours.
in_root mandb --quiet 2>/dev/null || true
snapshot "$layers/baseline"
ip rule list >"$layers/rules-before"

say "Install $v1"
step="install $v1"
in_root dpkg -i "/mnt/velmora-daemons_${v1}_amd64.deb" "/mnt/velmora_${v1}_amd64.deb"
check "velmora is installed at $v1" status_is velmora "install ok installed $v1"
check "velmora-daemons is installed at $v1" status_is velmora-daemons "install ok installed $v1"
check "the group velmora exists" has_group
check "the group velmora-program exists" has_program_group
check "/usr/bin/Velmora is root's, set-group-id to velmora-program" program_set_group_id
for unit in "${former_units[@]}"; do
  check "$unit is in place" present "/lib/systemd/system/$unit"
  check "$unit is enabled" enabled "$unit"
done
for program in "$app.helper" "$app.tunnels" "$app.assistant" "$app.ovpnDnsManager" \
               SystemExtensions/com.velmora.macos.sideload.ferrowaveTunnelProvider; do
  check "$program is installed" test -x "$r/usr/libexec/velmora/$program"
done
for file in /usr/bin/Velmora /usr/bin/VelmoraLauncher "/etc/velmora/$app.helper.json" \
            "/usr/share/applications/$app.desktop" /usr/share/icons/hicolor/scalable/apps/velmora.svg \
            "/usr/share/polkit-1/actions/$app.policy" /usr/share/velmora /usr/share/doc/velmora/README.md; do
  check "$file is in place" present "$file"
done
check "the program carries $v1" program_version "$v1"
check "the program's autostart entry names the launcher in TryExec" autostart_entry_tries_launcher
check "man-db's index lists the manual pages" man_index_names_us
check "no daemon was started (no systemd here)" no_processes_of_ours
finish_step

scenario_step() {  # version
  [ -n "$scenario" ] || return 0
  say "The whole program's first run against the installed $1 packages"
  step="scenario at $1"
  # Its daemons keep their state in private layers of their own: the root is as it was.
  snapshot "$layers/before-scenario"
  check "the installed program's first run passes (its log above if not)" run_scenario "$1" "$scenario"
  check "the scenario stopped everything it started" no_processes_of_ours
  check "the scenario left no network namespace" no_network_namespaces
  snapshot "$layers/after-scenario"
  check "the scenario changed nothing in the root" diff -u "$layers/before-scenario" "$layers/after-scenario"
  finish_step
}
scenario_step "$v1"

say "The daemons' state before the upgrade"
step="state"
in_root adduser --quiet "$member" velmora
check "the member is in the group velmora" member_in_group
start_tunnel_service
profiles='{"profiles":[]}'
reply=$(tunnel_request saveProfiles "$(python3 -c 'import json,sys; print(json.dumps({"text": sys.argv[1]}))' "$profiles")") ||
  reply="(none)"
check "the tunnel service stored the member's profiles (reply $reply)" test "$reply" = "{}"
member_uid=$(in_root id -u "$member")
stored=/var/lib/$app.tunnels/profiles/$member_uid.json
check "the member's profiles are in $stored" test "$(cat "$r$stored" 2>/dev/null)" = "$profiles"
stop_tunnel_service
# What the other daemons keep (their own files, as they write them), and the kill switch in
# force: its table, its rules file, its boot unit with its link and its saved rule set.
put_daemon_state() {
  install -d -m 0700 "$r/var/lib/$app" "$r/var/lib/$app.assistant"
  printf 'nameserver 192.0.2.53\n' >"$r/var/lib/$app/resolv.conf.backup"
  printf 'always-on settings\n' >"$r/var/lib/$app.assistant/assistant.realm"
  nft -f - <<'EOF'
table inet velmora_killswitch {
  chain output {
    type filter hook output priority 0; policy drop;
    oifname "lo" accept
  }
}
EOF
  printf 'table inet velmora_killswitch {}\n' >"$r/var/lib/$app.assistant/velmora.pf.nft"
  printf 'table inet velmora_killswitch {}\n' >"$r/etc/velmora.pf.conf"
  printf '[Unit]\nDescription=Velmora kill switch at boot\n\n[Service]\nType=oneshot\nExecStart=/usr/sbin/nft -f /var/lib/%s.assistant/velmora.pf.nft\n\n[Install]\nWantedBy=multi-user.target\n' "$app" \
    >"$r/etc/systemd/system/velmora.pf.monitor.service"
  ln -sfn /etc/systemd/system/velmora.pf.monitor.service "$r/etc/systemd/system/multi-user.target.wants/velmora.pf.monitor.service"
}
put_daemon_state
finish_step

say "Remove velmora alone: the daemons stay"
step="remove velmora alone"
cp -a "$r/var/lib/$app" "$r/var/lib/$app.tunnels" "$layers/"
in_root dpkg -r velmora
check "velmora keeps only its configuration files" status_is velmora "deinstall ok config-files $v1"
check "velmora-daemons stays installed at $v1" status_is velmora-daemons "install ok installed $v1"
for unit in "${former_units[@]}"; do
  check "$unit stays in place" present "/lib/systemd/system/$unit"
  check "$unit stays enabled" enabled "$unit"
done
for program in "$app.helper" "$app.tunnels" "$app.assistant" "$app.ovpnDnsManager"; do
  check "$program stays installed" test -x "$r/usr/libexec/velmora/$program"
done
for file in /usr/bin/Velmora /usr/bin/VelmoraLauncher "/usr/share/applications/$app.desktop" /usr/share/velmora \
            "/usr/share/polkit-1/actions/$app.policy"; do
  check "$file is gone" absent "$file"
done
# With the program gone no one could lift the kill switch: it goes with the program, and
# the always-on daemon's data with it.
check "the kill switch's table is gone" no_killswitch_table
check "the kill switch's rules file is gone" absent /etc/velmora.pf.conf
check "the boot unit is gone" absent /etc/systemd/system/velmora.pf.monitor.service
check "the boot unit's link is gone" absent /etc/systemd/system/multi-user.target.wants/velmora.pf.monitor.service
check "the saved rule set is gone" absent "/var/lib/$app.assistant/velmora.pf.nft"
check "the always-on daemon's data is gone" absent "/var/lib/$app.assistant"
check "the tunnel service's profiles are kept" diff -r "$layers/$app.tunnels" "$r/var/lib/$app.tunnels"
check "the DNS tool's resolver backup is kept" diff -r "$layers/$app" "$r/var/lib/$app"
check "the helper's configuration is kept" present "/etc/velmora/$app.helper.json"
check "the group velmora is kept" has_group
check "the group velmora-program is kept" has_program_group
check "the member is still in the group velmora" member_in_group
check "the member's files are untouched" member_files_untouched
check_profiles_served "the tunnel service still serves the member's profiles"
check "no process of ours is left" no_processes_of_ours
rm -rf "${layers:?}/$app" "${layers:?}/$app.tunnels"
finish_step

say "Reinstall velmora $v1 beside the daemons"
step="reinstall velmora $v1"
in_root dpkg -i "/mnt/velmora_${v1}_amd64.deb"
check "velmora is installed at $v1" status_is velmora "install ok installed $v1"
check "velmora-daemons is still installed at $v1" status_is velmora-daemons "install ok installed $v1"
check "Velmora is in place" present /usr/bin/Velmora
check "/usr/bin/Velmora is set-group-id to velmora-program again" program_set_group_id
for unit in "${former_units[@]}"; do check "$unit is still enabled" enabled "$unit"; done
# The administrator has disabled the helper's unit (systemctl disable takes its link away),
# which its unit of the new name must keep.
rm "$r/etc/systemd/system/multi-user.target.wants/${former_units[0]}"
# The always-on settings and the kill switch in force again, for the upgrade.
put_daemon_state
cp -a "$r/var/lib/$app" "$r/var/lib/$app.tunnels" "$r/var/lib/$app.assistant" "$layers/"
state_kept() { diff -r "$layers/$app" "$r/var/lib/$app" && diff -r "$layers/$app.tunnels" "$r/var/lib/$app.tunnels" &&
               diff -r "$layers/$app.assistant" "$r/var/lib/$app.assistant"; }
finish_step

say "Upgrade to $v2"
step="upgrade to $v2"
if [ -n "$upgrade_scenario" ]; then
  # The same dpkg -i, made by the scenario while the member's program runs; afterwards that
  # program is served by the daemons started again from the new files.
  check "the member's program, running across the upgrade, connects over OpenVPN and turns the kill switch on and off (its log above if not)" \
    run_scenario upgrade "$upgrade_scenario" \
      VELMORA_SCENARIO_UPGRADE_PACKAGES="/mnt/velmora-daemons_${v2}_amd64.deb /mnt/velmora_${v2}_amd64.deb"
  check "the upgrade's scenario stopped everything it started" no_processes_of_ours
  check "the upgrade's scenario left no network namespace" no_network_namespaces
else
  in_root dpkg -i "/mnt/velmora-daemons_${v2}_amd64.deb" "/mnt/velmora_${v2}_amd64.deb"
fi
check "velmora is installed at $v2" status_is velmora "install ok installed $v2"
check "velmora-daemons is installed at $v2" status_is velmora-daemons "install ok installed $v2"
check "the program carries $v2" program_version "$v2"
check "the daemons' state is kept" state_kept
check "the group velmora is kept" has_group
check "the group velmora-program is kept" has_program_group
check "the upgraded /usr/bin/Velmora is set-group-id to velmora-program" program_set_group_id
check "the member is still in the group velmora" member_in_group
check "${units[0]} stays disabled, as its former unit was" not_enabled "${units[0]}"
for unit in "${units[@]:1}"; do check "$unit is enabled, as its former unit was" enabled "$unit"; done
for unit in "${units[@]}"; do check "$unit is in place" present "/lib/systemd/system/$unit"; done
for unit in "${former_units[@]}"; do
  check "$unit is gone" absent "/lib/systemd/system/$unit"
  check "$unit's link is gone" not_enabled "$unit"
  check "deb-systemd-helper keeps no record of $unit" absent "/var/lib/systemd/deb-systemd-helper-enabled/$unit.dsh-also"
done
check "the kill switch stays in force" killswitch_in_force
check "the kill switch's rules file stays" present /etc/velmora.pf.conf
check "the kill switch's boot unit stays" present /etc/systemd/system/multi-user.target.wants/velmora.pf.monitor.service
check "the member's files are untouched" member_files_untouched
# The upgraded service reads the stored profiles back.
check_profiles_served "the upgraded tunnel service reads the member's profiles"
finish_step
scenario_step "$v2"

say "Remove"
step="remove"
# What the units' RuntimeDirectory= made stays until the removal (the tunnel service's folder
# is kept over a restart); the others' as their units would have made them.
for name in "$app.helper" "$app.assistant" "$app"; do install -d -m 0755 "$r/run/$name"; done
in_root dpkg -r velmora velmora-daemons
check "velmora keeps only its configuration files" status_is velmora "deinstall ok config-files $v2"
check "velmora-daemons keeps only its configuration files" status_is velmora-daemons "deinstall ok config-files $v2"
for name in "$app" "$app.helper" "$app.tunnels" "$app.assistant"; do
  check "/run/$name is gone" absent "/run/$name"
done
check "the kill switch's table is gone" no_killswitch_table
check "no routing rule of ours is left" no_rules_of_ours
check "the kill switch's rules file is gone" absent /etc/velmora.pf.conf
check "the boot unit is gone" absent /etc/systemd/system/velmora.pf.monitor.service
check "the boot unit's link is gone" absent /etc/systemd/system/multi-user.target.wants/velmora.pf.monitor.service
check "the saved rule set is gone" absent "/var/lib/$app.assistant/velmora.pf.nft"
check "the programs are gone" absent /usr/bin/Velmora
check "the daemons are gone" absent /usr/libexec/velmora
check "the tunnel service's profiles stay until the purge" present "$stored"
check "the helper's configuration stays until the purge" present "/etc/velmora/$app.helper.json"
check "the group velmora stays until the purge" has_group
check "the member's files are untouched" member_files_untouched
finish_step

say "Purge"
step="purge"
in_root dpkg -P velmora velmora-daemons
check "dpkg knows velmora no more" not_known velmora
check "dpkg knows velmora-daemons no more" not_known velmora-daemons
for name in "$app" "$app.tunnels" "$app.assistant"; do
  check "/var/lib/$name is gone" absent "/var/lib/$name"
done
check "/etc/velmora is gone" absent /etc/velmora
check "the group velmora is gone" no_group
check "the group velmora-program is gone" no_program_group
for unit in "${units[@]}" "${former_units[@]}"; do check "$unit is no longer enabled" not_enabled "$unit"; done
check "the member's files are untouched" member_files_untouched
check "no process of ours is left" no_processes_of_ours
finish_step

say "What is left in the root"
step="leftovers"
snapshot "$layers/final"
# Allowed beside the state before the install: dpkg's own database and log, debconf's
# cache, the shadow tools' backups of the group files (the copy before the group's removal)
# and lock, deb-systemd-helper's folders of its own records, each of which the purge
# emptied, and man-db's index (below). Each path is a pattern of the whole path.
allowed=(
  '/var/lib/dpkg/(status|status-old|available|available-old|lock|lock-frontend|triggers/.*|updates/.*)'
  '/var/lib/dpkg/info/format'
  '/var/log/dpkg\.log'
  '/var/cache/debconf/(config|templates|passwords)\.dat(-old)?'
  '/etc/(group|gshadow)-'
  '/etc/\.pwd\.lock'
  '/var/lib/systemd/deb-systemd-helper-(enabled|masked)(/multi-user\.target\.wants)?'
)
# man-db's trigger keeps its index of every manual page (and makes it where there was none);
# it adds pages but leaves removed ones to its daily run, which purges them: after that run
# the index is allowed when it names none of ours.
in_root mandb --quiet 2>/dev/null || true
if man_index_without_us; then allowed+=('/var/cache/man/index\.db'); else echo "  man-db's index still names our pages"; fi
pattern="^($(IFS='|'; echo "${allowed[*]}"))\$"
leftovers=$(python3 - "$layers/baseline" "$layers/final" "$upper" "$pattern" <<'EOF'
import os, re, stat, sys
baseline_file, final_file, upper, pattern = sys.argv[1:5]
allowed = re.compile(pattern)
def entries(name):
    result = {}
    with open(name) as f:
        for line in f:
            kind, mode, owner, path, rest = (line.rstrip("\n").split(" ", 4) + [""])[:5]
            result[path] = (kind, mode, owner, rest)
    return result
before, after = entries(baseline_file), entries(final_file)
def same_as_lower(path, entry):
    # An entry copied up without a change: the directory or file of this computer's own /.
    try:
        info = os.lstat(path)
    except FileNotFoundError:
        return False
    kind = entry[0]
    if kind == "d":
        return stat.S_ISDIR(info.st_mode)
    if kind == "f" and stat.S_ISREG(info.st_mode):
        with open(path, "rb") as a, open(os.path.join(upper, path.lstrip("/")), "rb") as b:
            return a.read() == b.read()
    if kind == "l" and stat.S_ISLNK(info.st_mode):
        return os.readlink(path) == entry[3]
    return False
for path, entry in sorted(after.items()):
    if before.get(path) == entry or allowed.match(path):
        continue
    if path not in before and same_as_lower(path, entry):
        continue
    what = "deleted from this computer's root" if entry[0] == "c" and entry[3] == "0:0" else \
           ("changed since before the install" if path in before else "new")
    print(f"  {path} ({what}: {' '.join(entry)})")
for path in sorted(set(before) - set(after)):
    print(f"  {path} (was there before the install and is gone)")
EOF
)
if [ -n "$leftovers" ]; then
  echo "FAILED: $step: the packages left these behind:"
  printf '%s\n' "$leftovers"
  failures=$((failures + 1))
else
  echo "ok: $step: nothing is left but dpkg's own records"
fi
check "the group files hold no line of ours" no_group
check "the group files hold no line of the program's group" no_program_group
check "no routing rule of ours is left" diff -u "$layers/rules-before" <(ip rule list)
check "no nftables table of ours is left" no_killswitch_table
check "no process of ours is left" no_processes_of_ours
finish_step
say "The packages install, upgrade, remove and purge cleanly"
