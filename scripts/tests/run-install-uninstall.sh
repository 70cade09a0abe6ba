#!/usr/bin/env bash
# scripts/run.sh --install-only and then --uninstall, as a member meets them, over a
# temporary prefix: inside a private mount namespace the temporary folder is mounted at the
# prefix the build was configured for, and private layers over /etc, /run, /var/lib and
# /usr/share/polkit-1 take what the install changes there, so this computer's own group
# file, helpers' folders, polkit actions and /usr/local stay as they are.
#
# Shows that the install made its files, manifest, icon cache, group, polkit action and
# velmora:// registration; that --uninstall (run by the member with sudo, in a terminal of
# their own) stops and disables the units, removes every one of those, the helpers'
# folders and the kill switch's table, rules file and boot unit, leaves others' files,
# folders and registrations beside ours as they were, and puts no stray byte on the
# terminal. No systemd runs here: stand-ins of systemctl and nft in the prefix's sbin (first
# in sudo's path) record what they are asked.
#
# Usage (as root): run-install-uninstall.sh BUILD_DIR. Exit 77: skipped.
set -euo pipefail

build=${1:?usage: run-install-uninstall.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/../.." && pwd)
app=com.quillon.macos.crewvane

skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root (mount namespace, useradd)"
for tool in unshare useradd groupadd script gtk-update-icon-cache update-desktop-database xdg-mime; do
  command -v "$tool" >/dev/null || skip "needs $tool"
done
[ -x "$build/app/Velmora" ] || skip "Velmora is not built in $build"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
[ -n "$prefix" ] || skip "$build has no CMAKE_INSTALL_PREFIX"

if [ "${2:-}" != --inside ]; then
  folder=$(mktemp -d /tmp/velmora-test-run-install.XXXXXX)
  chmod 0755 "$folder"
  bystander=
  trap '[ -z "$bystander" ] || kill "$bystander" 2>/dev/null; rm -rf "$folder"' EXIT
  # A bystander started outside the test: a program of a helper's name under the prefix's
  # libexec/velmora, as a member's own install runs it. The uninstall below must not end it.
  mkdir -p "$folder/bystander/libexec/velmora"
  cp /bin/sleep "$folder/bystander/libexec/velmora/$app.helper"
  unshare --mount --propagation private sh -c 'mount --bind "$1" "$2" && exec "$2/libexec/velmora/$3" 600' \
    _ "$folder/bystander" "$prefix" "$app.helper" &
  bystander=$!
  for _ in $(seq 1 100); do
    case $(readlink "/proc/$bystander/exe" 2>/dev/null) in "$prefix/libexec/velmora/"*) break ;; esac
    sleep 0.1
  done
  # A private process table too: the uninstall stops every process it finds running the
  # installed programs, and those of this machine's own install (or another test's) are
  # none of this test's business.
  status=0
  unshare --mount --propagation private --pid --fork --mount-proc bash "$0" "$build" --inside "$folder" || status=$?
  if ! kill -0 "$bystander" 2>/dev/null; then
    echo "FAILED: a helper program started outside the test was ended by its uninstall"
    exit 1
  fi
  echo "ok: a helper program started outside the test outlives it"
  exit "$status"
fi
folder=$3

failures=0
check() {  # description, command...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
absent() { [ ! -e "$1" ]; }
lacks() { ! grep -qE "$1" "$2"; }  # extended pattern, file
no_stray_byte() { ! grep -qaP '\x00|\^@' "$1"; }
member_of_velmora() { id -nG velmora-member | tr ' ' '\n' | grep -qx velmora; }
no_group() { ! getent group velmora >/dev/null; }

for top in etc run var/lib usr/share/polkit-1; do
  [ -d "/$top" ] || mkdir -p "/$top"
  layer="$folder/layers/$(echo "$top" | tr / -)"
  mkdir -p "$layer/upper" "$layer/work"
  mount -t overlay overlay -o "lowerdir=/$top,upperdir=$layer/upper,workdir=$layer/work" "/$top"
done
mkdir -p "$folder/prefix" "$prefix"
mount --bind "$folder/prefix" "$prefix"
mkdir -p /run/systemd/system

# Others' files where ours go: they must stay.
mkdir -p "$prefix/bin" "$prefix/sbin" "$prefix/lib/systemd/system" "$prefix/share/applications" \
         "$prefix/share/icons/hicolor/scalable/apps"
printf '#!/bin/sh\n' >"$prefix/bin/other-tool"
printf '[Unit]\nDescription=Another service\n' >"$prefix/lib/systemd/system/other.service"
printf '[Desktop Entry]\nType=Application\nName=Other\nExec=other-tool\nMimeType=x-scheme-handler/other;\n' \
  >"$prefix/share/applications/other.desktop"
printf '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"/>\n' \
  >"$prefix/share/icons/hicolor/scalable/apps/other.svg"
cat >"$prefix/sbin/systemctl" <<EOF
#!/bin/sh
echo "\$*" >>"$folder/systemctl.log"
EOF
# nft too: the uninstall must not touch this computer's own rules.
cat >"$prefix/sbin/nft" <<EOF
#!/bin/sh
echo "\$*" >>"$folder/nft.log"
EOF
chmod 0755 "$prefix/sbin/systemctl" "$prefix/sbin/nft" "$prefix/bin/other-tool"
(cd "$prefix" && find . | sort) >"$folder/before.txt"

# The member, in this namespace's own /etc, with a registration of another program.
home=$folder/home
useradd -M -d "$home" -s /bin/bash velmora-member
mkdir -p "$home/.config"
printf '[Default Applications]\nx-scheme-handler/other=other.desktop\n' >"$home/.config/mimeapps.list"
chown -R velmora-member: "$home"
member_env=(env -i HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin TERM=dumb LANG=C.UTF-8)

echo "== run.sh --install-only (root, for the member)"
SUDO_USER=velmora-member PATH="$prefix/sbin:$PATH" bash "$root/scripts/run.sh" --install-only --prefix "$prefix" \
  --build-dir "$build" --jobs 2 >"$folder/install.out" 2>&1 || { cat "$folder/install.out"; echo "FAILED: the install"; exit 1; }
manifest=$prefix/share/velmora/install_manifest.txt
check "the program is installed" test -x "$prefix/bin/Velmora"
check "the icon of the desktop entry is installed" test -f "$prefix/share/icons/hicolor/scalable/apps/velmora.svg"
check "the icon cache was made" test -f "$prefix/share/icons/hicolor/icon-theme.cache"
check "the manifest lists the program" grep -qxF "file $prefix/bin/Velmora" "$manifest"
check "the manifest lists no folder that was there before" \
  lacks "^dir ($prefix/bin|$prefix/share/applications|$prefix/lib/systemd/system|$prefix/share/icons/hicolor/scalable/apps)$" "$manifest"
check "the group velmora has the member" member_of_velmora
check "the polkit action is where polkit reads" test -f "/usr/share/polkit-1/actions/$app.policy"
check "velmora:// is registered for the member" grep -qx "x-scheme-handler/velmora=$app.desktop" "$home/.config/mimeapps.list"

# What the helpers' units make when they start (RuntimeDirectory=, StateDirectory=), and
# the shared store beside them.
for name in "$app" "$app.helper" "$app.tunnels" "$app.assistant"; do
  install -d -m 0755 "/run/$name"
  : >"/run/$name/state"
done
for name in "$app" "$app.tunnels" "$app.assistant"; do
  install -d -m 0700 "/var/lib/$name"
  : >"/var/lib/$name/state"
done

# What the kill switch leaves while on (its daemon keeps it in force after it stops): the
# rules file and the boot unit with its link, beside another program's unit.
printf 'block all\n' >/etc/velmora.pf.conf
mkdir -p /etc/systemd/system/multi-user.target.wants
printf '[Unit]\nDescription=Velmora kill switch at boot\n' >/etc/systemd/system/velmora.pf.monitor.service
ln -sf /etc/systemd/system/velmora.pf.monitor.service /etc/systemd/system/multi-user.target.wants/velmora.pf.monitor.service
printf '[Unit]\nDescription=Another service\n' >/etc/systemd/system/other-boot.service
ln -sf /etc/systemd/system/other-boot.service /etc/systemd/system/multi-user.target.wants/other-boot.service

echo "== run.sh --uninstall"
# sudo's own path finds the stand-in systemctl only in /usr/local/sbin.
if command -v sudo >/dev/null && [ "$prefix" = /usr/local ] && runuser -u velmora-member -- test -r "$root/scripts/run.sh"; then
  # As the member runs it: sudo from their own terminal (sudo's own pseudo-terminal included).
  echo "velmora-member ALL=(ALL) NOPASSWD: ALL" >/etc/sudoers.d/velmora-member
  chmod 0440 /etc/sudoers.d/velmora-member
  runuser -u velmora-member -- "${member_env[@]}" script -qec \
    "cd '$root' && bash scripts/run.sh --uninstall --prefix '$prefix'" "$home/terminal" >"$folder/script.out" 2>&1 ||
    { cat "$folder/script.out"; echo "FAILED: the uninstall"; exit 1; }
  cat "$home/terminal"
  check "the terminal shows no stray byte" no_stray_byte "$home/terminal"
  rm -f "$home/terminal"
else
  echo "(no sudo, another prefix, or a tree the member cannot read: root runs it for the member)"
  SUDO_USER=velmora-member PATH="$prefix/sbin:$PATH" bash "$root/scripts/run.sh" --uninstall --prefix "$prefix"
fi

(cd "$prefix" && find . | sort) >"$folder/after.txt"
check "only others' files stay under the prefix" diff -u "$folder/before.txt" "$folder/after.txt"
check "the units were stopped and disabled" grep -qx "disable --now $app.helper.service $app.tunnels.service $app.assistant.service" "$folder/systemctl.log"
check "systemd read its units again" grep -qx "daemon-reload" "$folder/systemctl.log"
for name in "$app" "$app.helper" "$app.tunnels" "$app.assistant"; do
  check "/run/$name is gone" absent "/run/$name"
done
for name in "$app" "$app.tunnels" "$app.assistant"; do
  check "/var/lib/$name is gone" absent "/var/lib/$name"
done
check "the kill switch's table was deleted" grep -qx "delete table inet velmora_killswitch" "$folder/nft.log"
check "the kill switch's rules file is gone" absent /etc/velmora.pf.conf
check "the boot unit is gone" absent /etc/systemd/system/velmora.pf.monitor.service
check "the boot unit's link is gone" absent /etc/systemd/system/multi-user.target.wants/velmora.pf.monitor.service
check "another program's unit and link stay" test -f /etc/systemd/system/multi-user.target.wants/other-boot.service
check "the group velmora is gone" no_group
check "the polkit action is gone" absent "/usr/share/polkit-1/actions/$app.policy"
check "velmora:// is no longer registered" lacks velmora "$home/.config/mimeapps.list"
check "the other program's registration stays" grep -qx "x-scheme-handler/other=other.desktop" "$home/.config/mimeapps.list"

# A second uninstall finds nothing and changes nothing.
SUDO_USER=velmora-member PATH="$prefix/sbin:$PATH" bash "$root/scripts/run.sh" --uninstall --prefix "$prefix" >"$folder/again.out" 2>&1
(cd "$prefix" && find . | sort) >"$folder/again.txt"
check "a second uninstall leaves the prefix as it was" diff -u "$folder/before.txt" "$folder/again.txt"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
