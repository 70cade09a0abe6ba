#!/usr/bin/env bash
# bench-ferrowave-engine.sh - Ferrowave engine start -> connected, against bare wireguard-go set up
# the way the tunnel lab does it, on the same two network namespaces in the same run.
#
# Every path starts a fresh wireguard-go in the client namespace against one gateway and stops
# it again; runs alternate (sdk, engine, bare, sdk, ...). Figures per path, in ms:
#   sdk        connect request -> "connected" through the whole product road: FerrowaveManager,
#              the tunnel-manager core, the packet-tunnel backend, the provider program (run in
#              the client namespace), the engine (timed inside ferrowave-sdk-connect)
#   connected  start -> the first handshake is seen (engine: its "status connected" line;
#              bare: the first UAPI get with a non-zero last_handshake_time_sec)
#   ping       start -> the first ping through the tunnel has answered
# Needs root, wireguard-go, wireguard-tools (wg), iproute2, ping, nsenter, g++ (for the lab's
# UAPI client). Traffic stays inside the two namespaces this script creates.
# Env: RUNS=10  BUILD_DIR=build/release (ferrowave-engine-run is built there when missing)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${RUNS:-10}
BUILD_DIR=${BUILD_DIR:-$root/build/release}
LAB=${TUNNEL_LAB:-/work/shared/tools/tunnel-lab}
TOOL="$BUILD_DIR/extension/Engine/ferrowave-engine-run"
SDK_CONNECT="$BUILD_DIR/extension/ferrowave-sdk-connect"
PROVIDER="$BUILD_DIR/extension/com.velmora.macos.sideload.ferrowaveTunnelProvider"
S=fbs$$; C=fbc$$; VS=fvbs$$; VC=fvbc$$
T=$(mktemp -d /tmp/ferrowave-bench.XXXXXX)
SRV_PID=""; RUN_PID=""; CREATED=()

log() { printf '[bench] %s\n' "$*" >&2; }
now_us() { echo $(( $(date +%s%N) / 1000 )); }
alive() { [ -r "/proc/$1/stat" ] && ! awk '{exit ($3 == "Z") ? 0 : 1}' "/proc/$1/stat" 2>/dev/null; }
stop_pid() {
  local pid=$1 i
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for i in $(seq 1 200); do alive "$pid" || break; sleep 0.01; done
  alive "$pid" && kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  local rc=$?
  set +e
  stop_pid "$RUN_PID"
  stop_pid "$SRV_PID"
  for ns in "${CREATED[@]}"; do ip netns del "$ns"; done
  rm -rf "$T"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

[ "$(id -u)" = 0 ] || { log "must run as root"; exit 1; }
for tool in ip wireguard-go wg ping nsenter g++; do
  command -v "$tool" >/dev/null || { log "missing $tool"; exit 1; }
done
if [ ! -x "$TOOL" ] || [ ! -x "$SDK_CONNECT" ] || [ ! -x "$PROVIDER" ]; then
  log "building ferrowave-engine-run, ferrowave-sdk-connect and the provider program in $BUILD_DIR"
  cmake -S "$root" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$BUILD_DIR" -j3 --target ferrowave_engine_run ferrowave_sdk_connect >/dev/null
fi
g++ -std=c++17 -O1 -o "$T/wg_uapi" "$LAB/wg_uapi.cpp"

# Topology, as in the lab.
ip netns add "$S"; CREATED+=("$S"); ip netns add "$C"; CREATED+=("$C")
ip link add "$VS" netns "$S" type veth peer name "$VC" netns "$C"
ip -n "$S" addr add 198.18.12.1/24 dev "$VS"; ip -n "$C" addr add 198.18.12.2/24 dev "$VC"
for ns in "$S" "$C"; do ip -n "$ns" link set lo up; done
ip -n "$S" link set "$VS" up; ip -n "$C" link set "$VC" up
( umask 077; wg genkey > "$T/s.key"; wg pubkey < "$T/s.key" > "$T/s.pub"
  wg genkey > "$T/c.key"; wg pubkey < "$T/c.key" > "$T/c.pub" )

start_wg() { # ns rundir log ifname -> STARTED_PID
  mkdir -p "$2"
  WG_PROCESS_FOREGROUND=1 LOG_LEVEL=error \
    ip netns exec "$1" sh -c "mount -n --bind '$2' /run && exec wireguard-go -f $4" >"$3" 2>&1 &
  STARTED_PID=$!
}
wait_sock() { local i; for i in $(seq 1 1000); do [ -S "$1" ] && return 0; sleep 0.002; done; return 1; }

start_wg "$S" "$T/srv-run" "$T/server.log" wg0; SRV_PID=$STARTED_PID
wait_sock "$T/srv-run/wireguard/wg0.sock" || { log "gateway socket missing"; exit 1; }
nsenter --target "$SRV_PID" --mount --net wg set wg0 listen-port 51820 private-key "$T/s.key" \
  peer "$(cat "$T/c.pub")" allowed-ips 10.6.12.2/32
ip -n "$S" addr add 10.6.12.1/24 dev wg0; ip -n "$S" link set wg0 up

b64hex() { base64 -d | od -An -v -tx1 | tr -d ' \n'; }
CPRIV_HEX=$(b64hex < "$T/c.key"); SPUB_HEX=$(b64hex < "$T/s.pub")
DOC="{\"interface\":{\"private_key\":\"$(cat "$T/c.key")\",\"address\":\"10.6.12.2/32\",\"dns\":\"10.6.12.1\",\"tunnel_cidrs\":\"10.6.12.0/24\"},\"peer\":{\"public_key\":\"$(cat "$T/s.pub")\",\"endpoint\":\"198.18.12.1:51820\",\"allowed_ips\":\"0.0.0.0/0\",\"persistent_keepalive\":25}}"
VALUES="{\"configFileData\":\"${DOC//\"/\\\"}\",\"includeAllNetworks\":false,\"excludeLocalNetworks\":false}"

# The SDK finds the provider program by its bundle identifier; this one runs the real
# program inside the client namespace (the control socket descriptor is passed along).
mkdir -p "$T/extensions" "$T/home"
cat > "$T/extensions/com.velmora.macos.sideload.ferrowaveTunnelProvider" <<EOF2
#!/bin/sh
exec $(command -v ip) netns exec $C $PROVIDER "\$@"
EOF2
chmod 700 "$T/extensions/com.velmora.macos.sideload.ferrowaveTunnelProvider"
SDK_VALUES="{\"serverIp\":\"198.18.12.1\",\"serverPort\":51820,\"localIp\":\"10.6.12.2\",\"tunnelCidrs\":[\"10.6.12.0/24\"],\"serverPublicKey\":\"$(cat "$T/s.pub")\",\"clientPrivateKey\":\"$(cat "$T/c.key")\"}"

sdk_run() {
  local out
  out=$(printf '%s\n' "$SDK_VALUES" | VELMORA_HOME="$T/home" VELMORA_EXTENSIONS_DIR="$T/extensions" \
        "$SDK_CONNECT" 1 2>>"$T/sdk.log") || { log "sdk: connect failed; the end of its log:"; tail -"${SDK_LOG_LINES:-5}" "$T/sdk.log" >&2; return 1; }
  SDK_CONNECTED+=(${out#connected })
}

first_ping() { local i; for i in $(seq 1 20); do ip netns exec "$C" ping -c1 -W1 10.6.12.1 >/dev/null 2>&1 && return 0; done; return 1; }

engine_run() {
  local t0 t1 t2 line
  t0=$(now_us)
  coproc ENGINE { exec ip netns exec "$C" "$TOOL" --print-dns 2>>"$T/engine.log"; }
  RUN_PID=$ENGINE_PID
  printf '%s\n' "$VALUES" >&"${ENGINE[1]}"
  while IFS= read -r -t 10 line <&"${ENGINE[0]}"; do
    case "$line" in
      "status connected") break ;;
      "status disconnected"*) log "engine: $line"; return 1 ;;
    esac
  done
  [ "$line" = "status connected" ] || { log "engine: no connected status"; return 1; }
  t1=$(now_us)
  first_ping || { log "engine: no ping"; return 1; }
  t2=$(now_us)
  echo stop >&"${ENGINE[1]}"
  while IFS= read -r -t 10 line <&"${ENGINE[0]}"; do [ "$line" = stopped ] && break; done
  wait "$RUN_PID" 2>/dev/null || true; RUN_PID=""
  ENGINE_CONNECTED+=($(( (t1 - t0) / 1000 ))); ENGINE_PING+=($(( (t2 - t0) / 1000 )))
}

bare_run() {
  local t0 t1 t2 sock="$T/cli-run/wireguard/wg0.sock" i
  rm -rf "$T/cli-run"
  t0=$(now_us)
  start_wg "$C" "$T/cli-run" "$T/client.log" wg0; RUN_PID=$STARTED_PID
  wait_sock "$sock" || { log "bare: socket missing"; return 1; }
  "$T/wg_uapi" "$sock" set >/dev/null <<EOF2
private_key=$CPRIV_HEX
replace_peers=true
public_key=$SPUB_HEX
endpoint=198.18.12.1:51820
persistent_keepalive_interval=25
replace_allowed_ips=true
allowed_ip=0.0.0.0/0
EOF2
  ip -n "$C" addr add 10.6.12.2/32 dev wg0; ip -n "$C" link set wg0 up; ip -n "$C" route add 10.6.12.0/24 dev wg0
  for i in $(seq 1 2000); do
    "$T/wg_uapi" "$sock" get | grep -q '^last_handshake_time_sec=[1-9]' && break
    sleep 0.002
  done
  t1=$(now_us)
  first_ping || { log "bare: no ping"; return 1; }
  t2=$(now_us)
  stop_pid "$RUN_PID"; RUN_PID=""
  BARE_CONNECTED+=($(( (t1 - t0) / 1000 ))); BARE_PING+=($(( (t2 - t0) / 1000 )))
}

SDK_CONNECTED=(); ENGINE_CONNECTED=(); ENGINE_PING=(); BARE_CONNECTED=(); BARE_PING=()
for run in $(seq 1 "$RUNS"); do
  sdk_run || exit 1
  engine_run || exit 1
  bare_run || exit 1
  log "run $run: sdk connected ${SDK_CONNECTED[-1]} ms | engine connected ${ENGINE_CONNECTED[-1]} ms, ping ${ENGINE_PING[-1]} ms | bare connected ${BARE_CONNECTED[-1]} ms, ping ${BARE_PING[-1]} ms"
done

stats() { # name values...
  local name=$1; shift
  local sorted=($(printf '%s\n' "$@" | sort -n)); local n=${#sorted[@]}
  printf '%-22s min %4d  median %4d  max %4d ms   (%s)\n' "$name" "${sorted[0]}" "${sorted[$((n / 2))]}" "${sorted[$((n - 1))]}" "$*"
}
echo "Ferrowave SDK and engine vs bare wireguard-go, $RUNS runs each, same namespaces"
stats "sdk connect->connected" "${SDK_CONNECTED[@]}"
stats "engine start->connected" "${ENGINE_CONNECTED[@]}"
stats "bare   start->connected" "${BARE_CONNECTED[@]}"
stats "engine start->ping" "${ENGINE_PING[@]}"
stats "bare   start->ping" "${BARE_PING[@]}"
# Per round, each path against the bare run of the same round; the median of those ratios.
paired() { # name ours... -- bare...
  local name=$1; shift
  local ours=() bare=()
  while [ "$1" != -- ]; do ours+=("$1"); shift; done; shift
  bare=("$@")
  local i ratios=()
  for i in "${!ours[@]}"; do ratios+=("$(awk -v a="${ours[$i]}" -v b="${bare[$i]}" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')"); done
  printf '%s\n' "${ratios[@]}" | sort -n | awk -v name="$name" '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%-34s median %.2fx  (min %.2fx, max %.2fx, %d rounds)\n", name, m, v[1], v[NR], NR }'
}
echo "paired per round, ours / bare:"
paired "sdk connected / bare connected" "${SDK_CONNECTED[@]}" -- "${BARE_CONNECTED[@]}"
paired "engine connected / bare connected" "${ENGINE_CONNECTED[@]}" -- "${BARE_CONNECTED[@]}"
paired "engine ping / bare ping" "${ENGINE_PING[@]}" -- "${BARE_PING[@]}"
