#!/usr/bin/env python3
"""Prints the table of bench/run.sh from its results file (one JSON object per line).

Each line: {"scenario": ..., "server": "ours" | "nginx-1w" | "nginx-2w" | ..., "round": N,
"result": <kesh-bench --json object>} or {"kind": "<name>", ...} for the one-off measurements.
Ratios are taken per round (ours / the better nginx of that round) and their median is shown.
"""
import json
import statistics
import sys

MIB = 1048576.0


def load(path):
    runs, extra = [], {}
    with open(path) as lines:
        for line in lines:
            line = line.strip()
            if not line:
                continue
            item = json.loads(line)
            if "kind" in item:
                extra[item["kind"]] = item
            else:
                runs.append(item)
    return runs, extra


def metric(result, scenario):
    # Throughput scenarios of big files compare bytes; the others requests.
    return result["body_bps"] if scenario.startswith(("m64k", "l1m", "r1m")) else result["rps"]


def fmt(value, scenario):
    if value is None:
        return "-"
    if scenario.startswith(("m64k", "l1m", "r1m")):
        return "%.1f MiB/s" % (value / MIB)
    return "%.0f req/s" % value


def busy(result):
    # A polling generator is always on its core; its busy share leaves out the empty polls.
    return result.get("generator_busy_share", result["generator_cpu_share"])


def per_cpu(result):
    cpu = result.get("server_cpu_s", 0)
    return result["replies"] / cpu if cpu > 0 else None


def main(path):
    runs, extra = load(path)
    scenarios = []
    for run in runs:
        if run["scenario"] not in scenarios:
            scenarios.append(run["scenario"])
    rounds = sorted({run["round"] for run in runs})
    print("%-14s %-15s %-15s %-18s %-6s %-14s %-15s %-9s %-8s %-8s %s" % (
        "scenario", "ours (median)", "nginx best", "best of", "ratio", "ours req/CPU-s", "nginx req/CPU-s",
        "CPU ratio", "gen CPU", "srv CPU", "ratios per round; p50/p99 ms ours | nginx; problems"))
    for scenario in scenarios:
        ours = [r for r in runs if r["scenario"] == scenario and r["server"] == "ours"]
        ratios, ours_values, nginx_values, nginx_names, problems = [], [], [], [], []
        for rnd in rounds:
            mine = [r["result"] for r in ours if r["round"] == rnd and r["result"]["ok"]]
            others = [(r["server"], r["result"]) for r in runs
                      if r["scenario"] == scenario and r["server"].startswith("nginx") and r["round"] == rnd
                      and r["result"]["ok"]]
            if mine:
                ours_values.append(metric(mine[0], scenario))
            if others:
                name, best = max(others, key=lambda item: metric(item[1], scenario))
                nginx_values.append(metric(best, scenario))
                nginx_names.append(name)
                if mine and metric(best, scenario) > 0:
                    ratios.append(metric(mine[0], scenario) / metric(best, scenario))
        all_results = [r["result"] for r in runs if r["scenario"] == scenario]
        for result in all_results:
            bad = result["checksum_failures"] + result["protocol_errors"] + result["disconnects"]
            if not result["ok"] or bad:
                problems.append("%s: %s cs=%d pe=%d dc=%d" % (result["target"], result["error"],
                                result["checksum_failures"], result["protocol_errors"], result["disconnects"]))
            if busy(result) > 0.9:
                problems.append("generator busy above 90%% of its core (%.0f%%)" % (100 * busy(result)))
        ours_ok = [r["result"] for r in ours if r["result"]["ok"]]
        nginx_ok = [r["result"] for r in runs if r["scenario"] == scenario and r["server"].startswith("nginx")
                    and r["result"]["ok"]]
        ours_cpu = [v for v in (per_cpu(r) for r in ours_ok) if v]
        nginx_cpu = [v for v in (per_cpu(r) for r in nginx_ok) if v]
        gen = max([busy(r) for r in all_results] or [0])
        srv = statistics.median([r["server_cpu_share"] for r in ours_ok]) if ours_ok else 0
        lat = ""
        if ours_ok:
            lat = "%.2f/%.2f" % (statistics.median(r["latency_ms"]["p50"] for r in ours_ok),
                                 statistics.median(r["latency_ms"]["p99"] for r in ours_ok))
        if nginx_ok:
            lat += " | %.2f/%.2f" % (statistics.median(r["latency_ms"]["p50"] for r in nginx_ok),
                                     statistics.median(r["latency_ms"]["p99"] for r in nginx_ok))
        cpu_ratio = "-"
        if ours_cpu and nginx_cpu:
            # The better nginx configuration by its median over the rounds.
            best = max(statistics.median([per_cpu(x["result"]) or 0 for x in runs if x["scenario"] == scenario
                                          and x["server"] == name and x["result"]["ok"]]) for name in set(nginx_names))
            cpu_ratio = "%.2f" % (statistics.median(ours_cpu) / best) if best else "-"
        print("%-14s %-15s %-15s %-18s %-6s %-14s %-15s %-9s %-8s %-8s %s" % (
            scenario,
            fmt(statistics.median(ours_values) if ours_values else None, scenario),
            fmt(statistics.median(nginx_values) if nginx_values else None, scenario),
            ",".join(sorted(set(nginx_names))) or "-",
            "%.2f" % statistics.median(ratios) if ratios else "-",
            "%.0f" % statistics.median(ours_cpu) if ours_cpu else "-",
            "%.0f" % statistics.median(nginx_cpu) if nginx_cpu else "-",
            cpu_ratio,
            "%.0f%%" % (100 * gen),
            "%.0f%%" % (100 * srv),
            " ".join("%.2f" % r for r in ratios) + "; " + lat + ("; " + "; ".join(problems) if problems else "")))

    print()
    if "loopback" in extra:
        bps = extra["loopback"]["bits_per_second"]
        print("loopback limit (iperf3, best of 1 stream, 1 stream with sendfile, 4 streams with sendfile; pinned like the servers): %.1f MiB/s" % (bps / 8 / MIB))
    if "zlib" in extra and "cold" in extra:
        z, c = extra["zlib"], extra["cold"]["result"]
        zlib_bps = z["pack_input_bps"]
        cold_bps = z["input_bytes"] / (c["latency_ms"]["sum"] / 1000.0) if c["latency_ms"]["sum"] > 0 else 0
        print("zlib default level on the 1 MiB files: %.1f MiB/s of input (checksum %.0f MiB/s)" % (
            zlib_bps / MIB, z["checksum_bps"] / MIB))
        print("cold first requests of the 1 MiB files: %.1f MiB/s of input (mean %.2f ms, max %.2f ms): %.2f of zlib" % (
            cold_bps / MIB, c["latency_ms"]["mean"], c["latency_ms"]["max"], cold_bps / zlib_bps if zlib_bps else 0))
        if c.get("server_cpu_s", 0) > 0 and z.get("pack_cpu_s", 0) > 0:
            print("  in CPU time: the server %.1f MiB of input per CPU-second, zlib alone %.1f: %.2f of zlib" % (
                z["input_bytes"] / c["server_cpu_s"] / MIB, z["pack_input_bps_cpu"] / MIB,
                z["pack_cpu_s"] / c["server_cpu_s"]))
    if "idle" in extra:
        r = extra["idle"]["result"]
        per = (r["server_rss_after"] - r["server_rss_before"]) / max(r["connected"], 1)
        tcp = (r["tcp_buffer_after"] - r["tcp_buffer_before"]) / max(r["connected"], 1)
        slab = (r.get("slab_after", 0) - r.get("slab_before", 0)) / max(r["connected"], 1)
        print("idle: %d logged-in connections: server %.2f%% of a core over %.0f s, %.1f KiB resident memory per "
              "client (VmRSS); kernel, system-wide, both ends of each connection: slab %.1f KiB, TCP buffers "
              "%.1f KiB per client" % (r["connected"], 100 * r["server_cpu_share"], r["window_s"], per / 1024,
                                       slab / 1024, tcp / 1024))
    if "idle-base" in extra:
        r = extra["idle-base"]["result"]
        print("idle: the same server with 1 logged-in connection: %.2f%% of a core" % (100 * r["server_cpu_share"]))
    for name in sorted(k for k in extra if k.startswith("wrk-")):
        pairs = extra[name]["pairs"]
        rps = [p["bench_rps"] / p["wrk_rps"] for p in pairs if p["wrk_rps"]]
        cpu = [p["bench_rps_per_cpu"] / p["wrk_rps_per_cpu"] for p in pairs if p["wrk_rps_per_cpu"]]
        print("cross-check %s on nginx 1 worker: kesh-bench --http / wrk = %s req/s, %s req per nginx CPU-second "
              "(wrk %s req/s; kesh-bench %s req/s)" % (
                  name[4:], " ".join("%.2f" % x for x in rps), " ".join("%.2f" % x for x in cpu),
                  " ".join("%.0f" % p["wrk_rps"] for p in pairs), " ".join("%.0f" % p["bench_rps"] for p in pairs)))
    goals(runs, extra, rounds)
    if "nginx-version" in extra:
        print("nginx: %s" % extra["nginx-version"]["text"])


def round_ratios(runs, rounds, scenario, key):
    """ours / the better nginx, per round, for one scenario and one result field."""
    ratios = []
    for rnd in rounds:
        mine = [r["result"][key] for r in runs if r["scenario"] == scenario and r["server"] == "ours"
                and r["round"] == rnd and r["result"]["ok"]]
        theirs = [r["result"][key] for r in runs if r["scenario"] == scenario and r["server"].startswith("nginx")
                  and r["round"] == rnd and r["result"]["ok"]]
        if mine and theirs and max(theirs) > 0:
            ratios.append(mine[0] / max(theirs))
    return ratios


def per_cpu_ratios(runs, rounds, scenario):
    """ours / the better nginx in replies per server CPU-second, per round."""
    ratios = []
    for rnd in rounds:
        mine = [per_cpu(r["result"]) for r in runs if r["scenario"] == scenario and r["server"] == "ours"
                and r["round"] == rnd and r["result"]["ok"]]
        theirs = [per_cpu(r["result"]) for r in runs if r["scenario"] == scenario and r["server"].startswith("nginx")
                  and r["round"] == rnd and r["result"]["ok"]]
        mine, theirs = [v for v in mine if v], [v for v in theirs if v]
        if mine and theirs:
            ratios.append(mine[0] / max(theirs))
    return ratios


def goals(runs, extra, rounds):
    print()
    print("goals (medians over rounds of per-round ratios):")
    for scenario, text in (("s4k-c100", "cached 4 KiB files (~1.2 KiB packed)"),
                           ("m64k-c100", "64 KiB files (~18 KiB packed)"),
                           ("l1m-c100", "1 MiB files (~275 KiB packed)"),
                           ("r1m-c100", "1 MiB random (does not pack)"),
                           ("i1m-c100", "1 MiB image packed to ~200 KiB")):
        ratios = per_cpu_ratios(runs, rounds, scenario)
        if ratios:
            print("  %s, 100 connections: %.2f of nginx's replies per server CPU-second (goal >= 1.0; rounds %s)" % (
                text, statistics.median(ratios), " ".join("%.2f" % r for r in ratios)))
    if "during-pack" in extra:
        l = extra["during-pack"]["result"]["latency_ms"]
        print("  cached 4 KiB during a cold 100 MiB pack: p99.9 %.2f ms (goal < 10), max %.2f ms (goal < 50)" % (
            l["p999"], l["max"]))
    if "big-c100" in extra:
        r = extra["big-c100"]["result"]
        packed = r["body_bytes"] / max(r["replies"], 1)
        print("  100 clients x the 100 MiB file: peak %.0f MiB (goal < %.0f MiB: twice the packed size + 64 MiB), "
              "%d of 100 replies, %.1f s" % (r["server_rss_peak"] / MIB, (2 * packed) / MIB + 64, r["replies"],
                                             r["window_s"]))
    r = round_ratios(runs, rounds, "s4k-c100", "rps")
    p = round_ratios(runs, rounds, "s4k-c100-p16", "rps")
    if r:
        print("  cached 4 KiB, 100 connections, 1 in flight: %.2f of nginx's best requests/s (pipelined 16: %s)" % (
            statistics.median(r), "%.2f" % statistics.median(p) if p else "-"))
    big = round_ratios(runs, rounds, "l1m-c100", "body_bps")
    ours_big = [x["result"]["wire_bps"] for x in runs if x["scenario"] == "l1m-c100" and x["server"] == "ours"
                and x["result"]["ok"]]
    if big:
        line = "  1 MiB files, 100 connections: %.2f of nginx's best body bytes/s (goal 0.8)" % statistics.median(big)
        if "loopback" in extra and ours_big:
            limit = extra["loopback"]["bits_per_second"] / 8
            line += "; %.2f of the loopback limit in wire bytes (goal 0.5)" % (statistics.median(ours_big) / limit)
        print(line)
    if "idle" in extra:
        i = extra["idle"]["result"]
        per = (i["server_rss_after"] - i["server_rss_before"]) / max(i["connected"], 1)
        print("  %d idle logged-in clients: %.3f%% of a core (goal < 0.2%%), %.1f KiB resident per client (goal < 16 KiB)"
              % (i["connected"], 100 * i["server_cpu_share"], per / 1024))
    if "zlib" in extra and "cold" in extra:
        z, c = extra["zlib"], extra["cold"]["result"]
        if c["latency_ms"]["sum"] > 0:
            cold = z["input_bytes"] / (c["latency_ms"]["sum"] / 1000.0)
            line = "  cold 1 MiB requests: %.2f of zlib's own speed (goal >= 0.9)" % (cold / z["pack_input_bps"])
            if c.get("server_cpu_s", 0) > 0 and z.get("pack_cpu_s", 0) > 0:
                line += "; in CPU time %.2f" % (z["pack_cpu_s"] / c["server_cpu_s"])
            print(line)


if __name__ == "__main__":
    main(sys.argv[1])
