/*
 * Turns one finished TEngineResult and its TRunLabel into either an aligned text table or a
 * single-line JSON object. Both compute rates by dividing totals by the measured window, giving
 * zero when the window is zero, and convert latency nanoseconds to milliseconds. The table adds a
 * bottleneck warning and server, socket and kernel memory lines. The JSON carries raw counts next
 * to rates and has extra latency figures. JsonString escapes every string placed in the JSON.
 */
#include "BenchReport.h"

#include <cstdio>

namespace kesh::bench {
namespace {

// Bytes per MiB (2^20), used to turn byte totals and rates into MiB figures.
constexpr double kMiB = 1048576.0;

// Formats into a 512-byte stack buffer, and snprintf cuts off output longer than 511 characters.
// The call sites cast integers to the exact type their specifier expects, for example unsigned
// long long for %llu.
std::string Printf(const char* format, auto... args) {
  char text[512];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// Returns zero instead of dividing by zero when no time was measured: 500 replies over 2 s gives
// 250, and over 0 s gives 0.
double PerSecond(double value, double seconds) { return seconds > 0 ? value / seconds : 0; }
// 1,500,000 ns becomes 1.5 ms.
double Ms(uint64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e6; }

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // Iterating as unsigned char stops bytes above 0x7f from comparing as negative and being escaped
  // as control characters.
  for (unsigned char ch : text) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch < 0x20) {
      out += Printf("\\u%04x", ch);
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out + "\"";
}

std::string FormatTable(const TRunLabel& label, const TEngineResult& r) {
  // Every per-second figure divides by this measured window, not by the requested duration.
  const double s = r.windowSeconds;
  // Each share is CPU seconds per wall second, so 1.0 is one full core and 0.45 prints as 45.0 %.
  const double ownShare = PerSecond(r.ownCpuSeconds, s);
  const double busyShare = PerSecond(r.ownBusySeconds, s);
  std::string out = Printf("kesh-bench: %s, %d connections x %d in flight, %.1f s measured after %.1f s warm-up\n",
                           label.target.c_str(), label.connections, label.pipeline, s, label.warmupSeconds);
  // A failed run still prints all the lines below, after the error.
  if (!r.ok) out += "  FAILED: " + r.error + "\n";
  out += Printf("  %-22s %d in %.3f s\n", "connections ready", r.connected, r.connectSeconds);
  out += Printf("  %-22s %llu (%.1f /s)\n", "replies", static_cast<unsigned long long>(r.replies),
                PerSecond(static_cast<double>(r.replies), s));
  out += Printf("  %-22s %.2f MiB/s (%llu bytes)\n", "body bytes", PerSecond(static_cast<double>(r.bodyBytes), s) / kMiB,
                static_cast<unsigned long long>(r.bodyBytes));
  out += Printf("  %-22s %.2f MiB/s (%llu bytes)\n", "wire bytes", PerSecond(static_cast<double>(r.wireBytes), s) / kMiB,
                static_cast<unsigned long long>(r.wireBytes));
  // Percentiles and the maximum come from the histogram in nanoseconds. The mean is already a
  // double, so it is divided by 1e6 directly instead of going through Ms.
  out += Printf("  %-22s %.3f / %.3f / %.3f / %.3f ms (mean %.3f)\n", "latency p50/p90/p99/max",
                Ms(r.latency.Percentile(50)), Ms(r.latency.Percentile(90)), Ms(r.latency.Percentile(99)),
                Ms(r.latency.Max()), r.latency.Mean() / 1e6);
  // Joins reply codes as "200: 950, 404: 50" in the order r.codes iterates. An empty map prints
  // "none".
  std::string codes;
  for (const auto& [code, count] : r.codes) {
    codes += (codes.empty() ? "" : ", ") + std::to_string(code) + ": " + std::to_string(count);
  }
  out += Printf("  %-22s %s\n", "reply codes", codes.empty() ? "none" : codes.c_str());
  out += Printf("  %-22s %llu\n", "checksum failures", static_cast<unsigned long long>(r.checksumFailures));
  out += Printf("  %-22s %llu\n", "protocol errors", static_cast<unsigned long long>(r.protocolErrors));
  out += Printf("  %-22s %llu\n", "disconnects", static_cast<unsigned long long>(r.disconnects));
  // The warning depends on the busy share, not the getrusage share. For example, a busy share of
  // 0.93 is above kGeneratorBusyShare (0.90) and triggers it.
  out += Printf("  %-22s %.1f %% of one core (getrusage), %.1f %% busy%s\n", "generator CPU", ownShare * 100,
                busyShare * 100, busyShare > kGeneratorBusyShare ? "  -- the generator may be the bottleneck" : "");
  // The server lines are skipped when server CPU and RSS-after are both zero.
  if (r.serverCpuSeconds > 0 || r.serverRssAfter > 0) {
    out += Printf("  %-22s %.1f %% of one core, %.0f replies per CPU-second (/proc)\n", "server CPU",
                  PerSecond(r.serverCpuSeconds, s) * 100,
                  r.serverCpuSeconds > 0 ? static_cast<double>(r.replies) / r.serverCpuSeconds : 0.0);
    // Spreads RSS growth over the connections: going from 100 MiB to 110 MiB with 1000 connections
    // gives about 10486 bytes each. The difference is taken in double, so a shrinking RSS shows as
    // negative instead of wrapping.
    double perConnection = r.connected > 0 ? (static_cast<double>(r.serverRssAfter) - static_cast<double>(r.serverRssBefore)) / r.connected : 0;
    out += Printf("  %-22s %.1f MiB before, %.1f MiB after, %.0f bytes per connection (VmRSS)\n", "server memory",
                  static_cast<double>(r.serverRssBefore) / kMiB, static_cast<double>(r.serverRssAfter) / kMiB, perConnection);
  }
  // The socket and kernel memory lines are always printed, even when their readings are zero.
  out += Printf("  %-22s %.1f MiB before, %.1f MiB after (kernel TCP buffers, whole system)\n", "socket memory",
                static_cast<double>(r.tcpBufferBefore) / kMiB, static_cast<double>(r.tcpBufferAfter) / kMiB);
  out += Printf("  %-22s %.1f MiB before, %.1f MiB after (kernel slab, whole system)\n", "kernel memory",
                static_cast<double>(r.slabBefore) / kMiB, static_cast<double>(r.slabAfter) / kMiB);
  return out;
}

std::string FormatJson(const TRunLabel& label, const TEngineResult& r) {
  // Keys are snake_case with unit suffixes (_s, _bps, _ms). Counters print exactly with %llu,
  // while rates keep fixed decimals.
  const double s = r.windowSeconds;
  std::string codes;
  for (const auto& [code, count] : r.codes) {
    // JSON object keys must be strings, so each numeric code is quoted, as in
    // {"200":950,"404":50}.
    codes += (codes.empty() ? "" : ",") + JsonString(std::to_string(code)) + ":" + std::to_string(count);
  }
  // Casts to unsigned long long so the %llu specifiers match, whatever type uint64_t is on the
  // platform.
  auto u = [](uint64_t value) { return static_cast<unsigned long long>(value); };
  std::string out = "{";
  // The error field is always present and escaped, even when ok is true.
  out += "\"ok\":" + std::string(r.ok ? "true" : "false") + ",\"error\":" + JsonString(r.error);
  out += ",\"target\":" + JsonString(label.target);
  out += Printf(",\"connections\":%d,\"pipeline\":%d,\"warmup_s\":%.3f,\"duration_s\":%.3f", label.connections,
                label.pipeline, label.warmupSeconds, label.durationSeconds);
  out += Printf(",\"connected\":%d,\"connect_s\":%.4f,\"window_s\":%.4f", r.connected, r.connectSeconds, s);
  out += Printf(",\"replies\":%llu,\"rps\":%.2f", u(r.replies), PerSecond(static_cast<double>(r.replies), s));
  out += Printf(",\"body_bytes\":%llu,\"body_bps\":%.1f", u(r.bodyBytes), PerSecond(static_cast<double>(r.bodyBytes), s));
  out += Printf(",\"wire_bytes\":%llu,\"wire_bps\":%.1f", u(r.wireBytes), PerSecond(static_cast<double>(r.wireBytes), s));
  // Adds p999 and the latency sum, which the table does not show.
  out += Printf(",\"latency_ms\":{\"p50\":%.4f,\"p90\":%.4f,\"p99\":%.4f,\"p999\":%.4f,\"max\":%.4f,\"mean\":%.4f,"
                "\"sum\":%.3f}",
                Ms(r.latency.Percentile(50)), Ms(r.latency.Percentile(90)), Ms(r.latency.Percentile(99)),
                Ms(r.latency.Percentile(99.9)), Ms(r.latency.Max()), r.latency.Mean() / 1e6, Ms(r.latency.Sum()));
  out += ",\"codes\":{" + codes + "}";
  out += Printf(",\"checksum_failures\":%llu,\"protocol_errors\":%llu,\"disconnects\":%llu", u(r.checksumFailures),
                u(r.protocolErrors), u(r.disconnects));
  out += Printf(",\"generator_cpu_s\":%.4f,\"generator_cpu_share\":%.4f,\"generator_busy_share\":%.4f", r.ownCpuSeconds,
                PerSecond(r.ownCpuSeconds, s), PerSecond(r.ownBusySeconds, s));
  // The server fields are always emitted, as zeros when nothing was measured, unlike the table,
  // which skips its server lines.
  out += Printf(",\"server_cpu_s\":%.4f,\"server_cpu_share\":%.4f", r.serverCpuSeconds, PerSecond(r.serverCpuSeconds, s));
  out += Printf(",\"server_rss_before\":%llu,\"server_rss_after\":%llu,\"server_rss_peak\":%llu", u(r.serverRssBefore),
                u(r.serverRssAfter), u(r.serverRssPeak));
  out += Printf(",\"tcp_buffer_before\":%llu,\"tcp_buffer_after\":%llu", u(r.tcpBufferBefore), u(r.tcpBufferAfter));
  out += Printf(",\"slab_before\":%llu,\"slab_after\":%llu", u(r.slabBefore), u(r.slabAfter));
  out += "}";
  return out;
}

}  // namespace kesh::bench
