#!/usr/bin/env bash
# The comparison benchmark: builds Release, makes the data set with kesh-bench, runs our server
# headless on it and then nginx on the same files (one worker), drives both with kesh-bench
# (wrk as a cross-check of the HTTP mode), and prints one table. Not part of CI.
#
# Server pinned to core 0, generator to core 1; the servers alternate within each round (ours then
# nginx, then nginx then ours in the next), and ratios are taken per round. Replies of 64 KiB and
# more are read by a polling, discarding generator, so that the server does not pay for waking it.
# Takes about 10 minutes on 2 cores; installs nginx, wrk, iperf3 and python3 with apt-get when
# missing (run as root).
#
# Environment: KESH_BENCH_DIR (work folder, default /tmp/kesh-bench), KESH_BENCH_BUILD (build
# folder, default build-bench-run), KESH_BENCH_ROUNDS (3), KESH_BENCH_DURATION (measured seconds
# per run, 3), KESH_BENCH_WARMUP (1), KESH_BENCH_IDLE_CLIENTS (3000), KESH_BENCH_IDLE_SECONDS (30),
# KESH_BENCH_NGINX_WORKERS (the nginx worker counts to run, "1"; "1 2" adds two workers).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${KESH_BENCH_DIR:-/tmp/kesh-bench}
build=${KESH_BENCH_BUILD:-$root/build-bench-run}
rounds=${KESH_BENCH_ROUNDS:-3}
duration=${KESH_BENCH_DURATION:-3}
warmup=${KESH_BENCH_WARMUP:-1}
idle_clients=${KESH_BENCH_IDLE_CLIENTS:-3000}
idle_seconds=${KESH_BENCH_IDLE_SECONDS:-30}
nginx_workers=${KESH_BENCH_NGINX_WORKERS:-1}
server_cpu=0
bench_cpu=1
port=18888
nginx_port=18080
iperf_port=18201
bench=$build/kesh-bench
results=$work/results.jsonl
ours_pid=
nginx_pid=
iperf_pid=

log() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }

cleanup() {
  [[ -n $ours_pid ]] && { kill -CONT "$ours_pid" 2>/dev/null || true; kill -TERM "$ours_pid" 2>/dev/null || true; }
  [[ -n $nginx_pid ]] && kill -QUIT "$nginx_pid" 2>/dev/null || true
  [[ -n $iperf_pid ]] && kill -TERM "$iperf_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

# --- tools -------------------------------------------------------------------------------
missing=()
command -v nginx >/dev/null || missing+=(nginx-light)
command -v wrk >/dev/null || missing+=(wrk)
command -v iperf3 >/dev/null || missing+=(iperf3)
command -v python3 >/dev/null || missing+=(python3)
command -v taskset >/dev/null || missing+=(util-linux)
if ((${#missing[@]})); then
  log "installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

mkdir -p "$work"
log "building Release into $build"
if ! KESH_BUILD_TYPE=Release KESH_BUILD_DIR=$build bash "$root/scripts/build.sh" -DKESH_TESTS=OFF -DKESH_GUI=OFF \
  >"$work/build.log" 2>&1; then
  tail -40 "$work/build.log" >&2
  log "the build failed (whole log: $work/build.log)"
  exit 1
fi

mkdir -p "$work"
if [[ ! -f $work/client/mix/entries.txt ]]; then
  log "making the data set in $work/client"
  "$bench" make-data "$work/client" >/dev/null
fi
python3 "$root/bench/make-large.py" "$work/client"
mkdir -p "$work/home"
printf '[Setup]\r\nServerAddr=127.0.0.1\r\nServerPort=%s\r\nGatePort=9\r\nKeshFilePath=%s/client/\r\nShowSetPakPassword=0\r\n' \
  "$port" "$work" >"$work/home/Config.ini"
for mix in small medium large random1m; do
  sed -e 's/^file //' -e 's|\\|/|g' -e 's|^|/|' "$work/client/mix/$mix.txt" >"$work/client/mix/$mix.paths"
done
: >"$results"
echo "{\"kind\":\"load-before\",\"text\":\"$(uptime)\"}" >>"$results"
echo "{\"kind\":\"nginx-version\",\"text\":\"$(nginx -v 2>&1)\"}" >>"$results"

# --- servers -----------------------------------------------------------------------------
start_ours() {
  taskset -c "$server_cpu" "$build/kesh-update-server" --headless --home "$work/home" >"$work/server.log" 2>&1 &
  ours_pid=$!
  for _ in $(seq 300); do
    if grep -q "服务器启动成功" "$work/server.log"; then return 0; fi
    sleep 0.1
  done
  cat "$work/server.log" >&2
  log "our server did not start"
  exit 1
}

stop_ours() {
  kill -CONT "$ours_pid" 2>/dev/null || true
  kill -TERM "$ours_pid"
  wait "$ours_pid" || true
  ours_pid=
}

start_nginx() {
  local workers=$1 state=$work/nginx-$1w
  mkdir -p "$state"
  sed -e "s|@WORKERS@|$workers|" -e "s|@PORT@|$nginx_port|" -e "s|@ROOT@|$work/client/www|" -e "s|@STATE@|$state|g" \
    "$root/bench/nginx.conf.in" >"$state/nginx.conf"
  rm -f "$state/nginx.pid"
  taskset -c "$server_cpu" nginx -c "$state/nginx.conf" -p "$state"
  for _ in $(seq 100); do
    [[ -s $state/nginx.pid ]] && break
    sleep 0.05
  done
  nginx_pid=$(cat "$state/nginx.pid")
  sleep 0.3  # workers up
}

stop_nginx() {
  kill -QUIT "$nginx_pid"
  for _ in $(seq 200); do
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.05
  done
  nginx_pid=
}

# --- one run -----------------------------------------------------------------------------
# run SCENARIO SERVER ROUND kesh-bench-arguments...: one JSON line into the results.
run() {
  local scenario=$1 server=$2 round=$3
  shift 3
  local json
  json=$(taskset -c "$bench_cpu" "$bench" --json --warmup "$warmup" --duration "$duration" "$@" || true)
  if [[ -z $json ]]; then
    log "kesh-bench printed nothing for $scenario on $server"
    exit 1
  fi
  echo "{\"scenario\":\"$scenario\",\"server\":\"$server\",\"round\":$round,\"result\":$json}" >>"$results"
  python3 -c 'import json,sys; r=json.loads(sys.argv[1]); print("  %-14s %-9s %8.0f req/s %8.1f MiB/s  p50 %.2f ms  p99 %.2f ms  gen %3.0f%%  srv %3.0f%%  %s" % (sys.argv[2], sys.argv[3], r["rps"], r["body_bps"]/1048576, r["latency_ms"]["p50"], r["latency_ms"]["p99"], 100*r["generator_cpu_share"], 100*r["server_cpu_share"], "" if r["ok"] else r["error"]))' \
    "$json" "$scenario" "$server" >&2
}

# warm MIX kesh-bench-arguments...: asks for every item of the mix once, unmeasured, so that a
# "cached" scenario starts cached: our server packs a file at its first request (1 MiB takes tens
# of milliseconds, during which nothing else is served) and forgets it after 30 s without one.
warm() {
  local mix=$1
  shift
  taskset -c "$bench_cpu" "$bench" "$@" --mix "$mix" --connections 1 --pipeline 16 --warmup 0 --duration 120 \
    --requests "$(grep -c . "$mix")" >/dev/null || true
}

# run_kind KIND kesh-bench-arguments...: a one-off measurement.
run_kind() {
  local kind=$1
  shift
  local json
  json=$(taskset -c "$bench_cpu" "$bench" --json "$@" || true)
  echo "{\"kind\":\"$kind\",\"result\":$json}" >>"$results"
}

# The scenarios both servers run; SERVER names the target, the rest selects it.
file_scenarios() {
  local server=$1 round=$2
  shift 2
  local mix=$work/client/mix
  warm "$mix/small.txt" "$@"
  run s4k-c1 "$server" "$round" "$@" --mix "$mix/small.txt" --connections 1 --pipeline 1
  run s4k-c100 "$server" "$round" "$@" --mix "$mix/small.txt" --connections 100 --pipeline 1
  run s4k-c1000 "$server" "$round" "$@" --mix "$mix/small.txt" --connections 1000 --pipeline 1
  run s4k-c100-p16 "$server" "$round" "$@" --mix "$mix/small.txt" --connections 100 --pipeline 16
  warm "$mix/medium.txt" "$@"
  run m64k-c100 "$server" "$round" "$@" --mix "$mix/medium.txt" --connections 100 --pipeline 1 --poll --discard
  warm "$mix/large.txt" "$@"
  run l1m-c100 "$server" "$round" "$@" --mix "$mix/large.txt" --connections 100 --pipeline 1 --poll --discard
  warm "$mix/img1m.txt" "$@"
  run i1m-c100 "$server" "$round" "$@" --mix "$mix/img1m.txt" --connections 100 --pipeline 1 --poll --discard
  warm "$mix/random1m.txt" "$@"
  run r1m-c100 "$server" "$round" "$@" --mix "$mix/random1m.txt" --connections 100 --pipeline 1 --poll --discard
}

# --- loopback limit and zlib's own speed ---------------------------------------------------
log "loopback limit (iperf3)"
# Pinned like the servers: one stream with plain writes, one with sendfile (-Z), and four streams
# with sendfile; the best of the three is the limit.
bps=0
for mode in "" "-Z" "-Z -P 4"; do
  taskset -c "$server_cpu" iperf3 -s -1 -p "$iperf_port" >/dev/null 2>&1 &
  iperf_pid=$!
  sleep 0.5
  # shellcheck disable=SC2086  # the mode is two words or none
  got=$(taskset -c "$bench_cpu" iperf3 -c 127.0.0.1 -p "$iperf_port" -t 4 $mode -J |
    python3 -c 'import json,sys; print(int(json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"]))')
  wait "$iperf_pid" || true
  iperf_pid=
  log "  iperf3 ${mode:-plain}: $((got / 8 / 1048576)) MiB/s"
  ((got > bps)) && bps=$got
done
echo "{\"kind\":\"loopback\",\"bits_per_second\":$bps}" >>"$results"

log "zlib's own speed on the 1 MiB files"
zlib=$(taskset -c "$server_cpu" "$bench" zlib-speed --json "$work"/client/Data/bench/l/*.dat)
echo "{\"kind\":\"zlib\",${zlib#\{}" >>"$results"

# --- our server: cold start first, then the rounds ---------------------------------------
start_ours
log "cold start: the first request of every 1 MiB file"
run_kind cold --port "$port" --server-pid "$ours_pid" --mix "$work/client/mix/large.txt" --connections 1 \
  --pipeline 1 --warmup 0 --requests 20 --duration 120

ours_round() {
  local round=$1
  log "round $round: our server"
  kill -CONT "$ours_pid"
  file_scenarios ours "$round" --port "$port" --server-pid "$ours_pid"
  warm "$work/client/mix/images.txt" --port "$port"
  run img-c100 ours "$round" --port "$port" --server-pid "$ours_pid" --mix "$work/client/mix/images.txt" --connections 100
  warm "$work/client/mix/entries.txt" --port "$port"
  run ent-c100 ours "$round" --port "$port" --server-pid "$ours_pid" --mix "$work/client/mix/entries.txt" --connections 100
  # Stopped, so it takes no time from nginx on the shared core.
  kill -STOP "$ours_pid"
}

nginx_round() {
  local round=$1 workers
  for workers in $nginx_workers; do
    log "round $round: nginx, $workers worker(s)"
    start_nginx "$workers"
    file_scenarios "nginx-${workers}w" "$round" --http "http://127.0.0.1:$nginx_port/" --server-pid "$nginx_pid"
    stop_nginx
  done
}

kill -STOP "$ours_pid"
for round in $(seq "$rounds"); do
  if ((round % 2)); then
    ours_round "$round"
    nginx_round "$round"
  else
    nginx_round "$round"
    ours_round "$round"
  fi
done

# --- wrk against the HTTP mode, on nginx with one worker -----------------------------------
# Both ask for one small file, so that wrk runs its fast path (no per-request script): kesh-bench
# --http must come within about 10 % of wrk before its HTTP figures are trusted. The last check
# walks the whole small-file list in both (wrk through a script, which costs it some speed).
# Each pair runs twice, alternating; nginx's CPU time is read around every run, so that the
# requests per nginx CPU-second can be compared as well when other work shares the machine.
nginx_cpu() {
  python3 - "$nginx_pid" <<'PY'
import os, sys
pid = sys.argv[1]
pids = [pid] + open("/proc/%s/task/%s/children" % (pid, pid)).read().split()
total = 0
for p in pids:
    fields = open("/proc/%s/stat" % p).read().rsplit(")", 1)[1].split()
    total += int(fields[11]) + int(fields[12])
print(total / os.sysconf("SC_CLK_TCK"))
PY
}
log "cross-check: wrk and kesh-bench --http on the same nginx"
start_nginx 1
one_file='Data\bench\s\s0000.dat'
for check in "one-file-c100 1" "one-file-c100-p16 16" "small-list-c100 1"; do
  read -r name depth <<<"$check"
  if [[ $name == small-list* ]]; then
    select=(--mix "$work/client/mix/small.txt")
    wrk_args=(-s "$root/bench/wrk-paths.lua" "http://127.0.0.1:$nginx_port/")
  else
    select=(--request "file $one_file")
    wrk_args=(-s "$root/bench/wrk-pipeline.lua" "http://127.0.0.1:$nginx_port/Data/bench/s/s0000.dat")
  fi
  pairs=()
  for _ in 1 2; do
    json=$(taskset -c "$bench_cpu" "$bench" --json --warmup "$warmup" --duration "$duration" --server-pid "$nginx_pid" \
      --http "http://127.0.0.1:$nginx_port/" "${select[@]}" --connections 100 --pipeline "$depth" || true)
    before=$(nginx_cpu)
    wrk_rps=$(WRK_PATHS=$work/client/mix/small.paths WRK_PIPELINE=$depth taskset -c "$bench_cpu" \
      wrk -t1 -c100 -d"${duration}s" "${wrk_args[@]}" | awk '/Requests\/sec/ {print $2}')
    after=$(nginx_cpu)
    pairs+=("$(python3 -c 'import json,sys
r = json.loads(sys.argv[1]); wrk = float(sys.argv[2] or 0); cpu = float(sys.argv[4]) - float(sys.argv[3])
print(json.dumps({"bench_rps": r["rps"], "bench_rps_per_cpu": r["replies"] / r["server_cpu_s"] if r["server_cpu_s"] else 0,
                  "wrk_rps": wrk, "wrk_rps_per_cpu": wrk * float(sys.argv[5]) / cpu if cpu > 0 else 0}))' \
      "$json" "${wrk_rps:-0}" "$before" "$after" "$duration")")
  done
  echo "{\"kind\":\"wrk-$name\",\"pairs\":[${pairs[0]},${pairs[1]}]}" >>"$results"
  log "  $name: ${pairs[*]}"
done
stop_nginx

# --- large files, our server only, each on a fresh server -----------------------------------
# A cold 100 MiB file is packed while 10 connections ask for cached 4 KiB files: their latency
# (p50 / p99.9 / max) over a window that holds the whole pack.
kill -CONT "$ours_pid"
stop_ours
start_ours
log "large: cold 100 MiB pack while 10 connections ask for cached 4 KiB files"
warm "$work/client/mix/small.txt" --port "$port"
taskset -c "$bench_cpu" "$bench" --json --port "$port" --server-pid "$ours_pid" --mix "$work/client/mix/small.txt" \
  --connections 10 --pipeline 1 --warmup 1 --duration 8 >"$work/during-pack.json" &
small_pid=$!
sleep 3
taskset -c "$bench_cpu" "$bench" --json --port "$port" --mix "$work/client/mix/big.txt" --connections 1 --pipeline 1 \
  --warmup 0 --requests 1 --duration 120 >"$work/cold-big.json" || true
wait "$small_pid" || true
echo "{\"kind\":\"during-pack\",\"result\":$(cat "$work/during-pack.json"),\"big\":$(cat "$work/cold-big.json")}" >>"$results"
python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); b=json.load(open(sys.argv[2])); l=r["latency_ms"]
print("  4 KiB during a cold 100 MiB pack: p50 %.2f ms  p99.9 %.2f ms  max %.2f ms; the 100 MiB reply took %.2f s" % (l["p50"], l["p999"], l["max"], b["latency_ms"]["max"]/1000))' \
  "$work/during-pack.json" "$work/cold-big.json" >&2
stop_ours

# 100 clients download the same 100 MiB file at once: time to finish and the server's peak memory.
start_ours
log "large: 100 clients download the same 100 MiB file at once"
run_kind big-c100 --port "$port" --server-pid "$ours_pid" --mix "$work/client/mix/big.txt" --connections 100 \
  --pipeline 1 --warmup 0 --requests 100 --duration 600
python3 -c 'import json,sys
for l in open(sys.argv[1]):
    j = json.loads(l)
    if j.get("kind") == "big-c100":
        r = j["result"]
        print("  100 x 100 MiB: %.1f s, server peak %.0f MiB, %s" % (r["window_s"], r["server_rss_peak"] / 1048576, "ok" if r["ok"] else r["error"]))' \
  "$results" >&2

# --- idle logged-in clients on a fresh server ----------------------------------------------
log "idle: $idle_clients logged-in clients for $idle_seconds s"
stop_ours
start_ours
sleep 1
run_kind idle-base --port "$port" --server-pid "$ours_pid" --mix "$work/client/mix/small.txt" --connections 1 \
  --pipeline 0 --warmup 1 --duration "$idle_seconds"
sleep 1
run_kind idle --port "$port" --server-pid "$ours_pid" --mix "$work/client/mix/small.txt" \
  --connections "$idle_clients" --pipeline 0 --warmup 2 --duration "$idle_seconds"
stop_ours

echo "{\"kind\":\"load-after\",\"text\":\"$(uptime)\"}" >>"$results"
echo
python3 "$root/bench/summarize.py" "$results"
echo
echo "machine load before / after: $(python3 -c 'import json,sys
for l in open(sys.argv[1]):
    j=json.loads(l)
    if j.get("kind","").startswith("load-"): print(j["text"].split("load average:")[1].strip(), end=" / ")' "$results")"
echo "results: $results"
