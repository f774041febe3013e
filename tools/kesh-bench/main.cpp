// kesh-bench: a load generator for the update server's wire protocol, and for plain HTTP/1.1
// keep-alive GETs so the same generator can drive a static web server for comparison; it also
// makes the benchmark's data set and measures zlib's own speed on it.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "DataSet.h"
#include "LoadEngine.h"
#include "RequestMix.h"
#include "resources/Resources.h"

namespace {

using namespace kesh::bench;

// Every run stops by itself: no more than this long, no more than this many connections.
constexpr double kMaxSeconds = 3600;
// Together with kMaxSeconds this bounds every run; the bound on --connections also keeps the later
// cast to int exact.
constexpr long kMaxConnections = 20000;
// The --pipeline limit; 0 is accepted as well and means the connections are held idle.
constexpr long kMaxPipeline = 4096;

// Printed to standard error after the problem line of every usage error, and alone to standard
// output for --help or -h.
constexpr const char* kUsage =
    "usage: kesh-bench [options] (--request 'KIND ARGS' | --mix FILE)...\n"
    "       kesh-bench make-data DIR\n"
    "       kesh-bench zlib-speed [--json] FILE...\n"
    "\n"
    "requests (one per line in a mix file; '#' starts a comment line):\n"
    "  file NAME            a whole file, NAME relative to the client folder (Data\\a.txt)\n"
    "  image LIB INDEX      one image of a .WZL library\n"
    "  entry PAK INDEX      one entry of a .PAK archive\n"
    "  summary LIB|PAK      the summary of a library or archive\n"
    "Each connection asks only one kind (the server answers each kind on its own stream);\n"
    "connections are spread over the kinds in the mix, and each walks its kind's list.\n"
    "\n"
    "options:\n"
    "  --host H             server address (default 127.0.0.1)\n"
    "  --port P             server port (default 8888)\n"
    "  --password W         login password (default VostRiNel)\n"
    "  --connections N      connections, all logged in before the load starts (default 1)\n"
    "  --pipeline D         requests in flight per connection (default 1; 0: hold them idle)\n"
    "  --warmup S           seconds of load before measuring (default 1)\n"
    "  --duration S         seconds measured (default 5)\n"
    "  --requests N         stop once N replies were measured\n"
    "  --verify-every N     check the body checksum of every N-th reply (default 1, 0: never)\n"
    "  --http URL-PREFIX    plain HTTP/1.1 keep-alive GET of URL-PREFIX + NAME ('/' for '\\')\n"
    "  --server-pid PID     read the server's CPU time and memory from /proc (repeatable;\n"
    "                       the children of PID are counted too)\n"
    "  --connect-timeout S  give up when not every connection is ready by then (default 30)\n"
    "  --json               print one JSON object instead of the table\n"
    "  --poll               never sleep: poll the connections with a zero timeout (pin the\n"
    "                       generator to a core of its own); busy time excludes empty polls\n"
    "  --discard            drop reply bodies in the kernel as they arrive (MSG_TRUNC), unchecked\n"
    "\n"
    "exit status: 0 when the run completed with only valid replies, 1 when any reply was bad or a\n"
    "connection dropped, 2 for a usage error, 3 when the run could not start.\n";

// Returns exit status 2 so that every caller can write `return Usage(...)`; the one-line problem
// comes first, then the whole usage text.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "kesh-bench: %s\n\n%s", problem.c_str(), kUsage);
  return 2;
}

// Accepts only text that from_chars consumes entirely: "12x", "", " 12" and "+12" all fail, and a
// value too big for long fails through result_out_of_range; negative numbers pass, so each caller
// checks the range itself.
bool ParseLong(const std::string& text, long& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// stod takes fractions and exponents ("1.5", "2e1" = 20) and skips leading blanks, but trailing
// text fails the `used` check; "nan" fails the comparisons and "inf" exceeds kMaxSeconds; no
// conversion or overflow throws and is caught as false.
bool ParseSeconds(const std::string& text, double& value) {
  try {
    size_t used = 0;
    value = std::stod(text, &used);
    return used == text.size() && value >= 0 && value <= kMaxSeconds;
  } catch (...) {
    return false;
  }
}

// Expects exactly "kesh-bench make-data DIR" and writes the default data-set shape there; exit 3
// when it cannot be written.
int MakeData(int argc, char** argv) {
  if (argc != 3) return Usage("make-data takes one folder");
  std::string error;
  if (!MakeDataSet(argv[2], TDataSetShape{}, &error)) {
    std::fprintf(stderr, "kesh-bench: %s\n", error.c_str());
    return 3;
  }
  std::printf("data set written to %s\n", argv[2]);
  return 0;
}

// Every argument after the subcommand other than --json is taken as a file name.
int ZlibSpeed(int argc, char** argv) {
  bool json = false;
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) return Usage("zlib-speed needs files");
  TZlibSpeed speed;
  std::string error;
  if (!MeasureZlibSpeed(files, speed, &error)) {
    std::fprintf(stderr, "kesh-bench: %s\n", error.c_str());
    return 3;
  }
  // Rates are input or packed bytes over seconds, in double so large byte counts divide without
  // truncation.
  double in = static_cast<double>(speed.inputBytes);
  if (json) {
    std::printf("{\"files\":%zu,\"input_bytes\":%llu,\"packed_bytes\":%llu,\"pack_s\":%.6f,\"pack_cpu_s\":%.6f,"
                "\"checksum_s\":%.6f,\"pack_input_bps\":%.1f,\"pack_input_bps_cpu\":%.1f,\"checksum_bps\":%.1f,"
                "\"library\":\"%s\"}\n",
                files.size(), static_cast<unsigned long long>(speed.inputBytes),
                static_cast<unsigned long long>(speed.packedBytes), speed.packSeconds, speed.packCpuSeconds,
                speed.checksumSeconds, in / speed.packSeconds, in / speed.packCpuSeconds,
                static_cast<double>(speed.packedBytes) / speed.checksumSeconds, kesh::PackBufferLibrary());
  } else {
    // The ratio is input over packed bytes, e.g. 10 MiB packed to 4 MiB prints "ratio 2.50".
    std::printf("%zu files, %.1f MiB in, %.1f MiB packed (ratio %.2f)\n", files.size(), in / 1048576,
                static_cast<double>(speed.packedBytes) / 1048576, in / static_cast<double>(speed.packedBytes));
    // Bytes per second divided by 1048576: 104857600 input bytes packed in 2 s prints 50.0 MiB/s;
    // the checksum rate counts packed bytes, not input bytes.
    std::printf("%s, level 6: %.1f MiB/s of input (%.1f MiB per CPU-second); body checksum: %.1f MiB/s\n",
                kesh::PackBufferLibrary(), in / speed.packSeconds / 1048576, in / speed.packCpuSeconds / 1048576,
                static_cast<double>(speed.packedBytes) / speed.checksumSeconds / 1048576);
  }
  return 0;
}

}  // namespace

// Only the first word selects a subcommand; otherwise every argument is an option, the mix is
// built for the wire or for HTTP, RunLoad runs it, and the report goes to standard output before
// the exit status is chosen.
int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "make-data") return MakeData(argc, argv);
  if (argc >= 2 && std::string(argv[1]) == "zlib-speed") return ZlibSpeed(argc, argv);

  TEngineConfig config;
  std::vector<TMixItem> mix;
  std::string httpUrl;
  bool json = false;
  // Flags without a value are matched first; every other word must have a value after it, taken
  // with ++i.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--json") {
      json = true;
      continue;
    }
    if (arg == "--poll") {
      config.busyPoll = true;
      continue;
    }
    if (arg == "--discard") {
      config.discardBodies = true;
      continue;
    }
    // An unknown word is recognised only after its value is taken, so a trailing unknown word or a
    // trailing "--port" both get this message.
    if (i + 1 >= argc) return Usage(arg + " needs a value (or is unknown)");
    std::string value = argv[++i];
    long number = 0;
    std::string error;
    if (arg == "--host") {
      config.address = value;
    } else if (arg == "--port") {
      // Ports 1 to 65535.
      if (!ParseLong(value, number) || number <= 0 || number > 65535) return Usage("bad --port");
      config.port = static_cast<int>(number);
    } else if (arg == "--password") {
      config.password = value;
    } else if (arg == "--connections") {
      if (!ParseLong(value, number) || number < 1 || number > kMaxConnections) return Usage("bad --connections");
      config.connections = static_cast<int>(number);
    } else if (arg == "--pipeline") {
      if (!ParseLong(value, number) || number < 0 || number > kMaxPipeline) return Usage("bad --pipeline");
      config.pipeline = static_cast<int>(number);
    } else if (arg == "--warmup") {
      if (!ParseSeconds(value, config.warmupSeconds)) return Usage("bad --warmup");
    } else if (arg == "--duration") {
      // The measured duration must be positive, while --warmup may be 0.
      if (!ParseSeconds(value, config.durationSeconds) || config.durationSeconds <= 0) return Usage("bad --duration");
    } else if (arg == "--connect-timeout") {
      if (!ParseSeconds(value, config.connectTimeoutSeconds)) return Usage("bad --connect-timeout");
    } else if (arg == "--requests") {
      if (!ParseLong(value, number) || number < 1) return Usage("bad --requests");
      config.maxRequests = static_cast<uint64_t>(number);
    } else if (arg == "--verify-every") {
      // 0 means no reply is checked.
      if (!ParseLong(value, number) || number < 0) return Usage("bad --verify-every");
      config.verifyEvery = static_cast<int>(number);
    } else if (arg == "--server-pid") {
      // Takes a comma-separated list and may be repeated: "12,34" adds 12 and 34, while "12,,34"
      // fails on its empty part.
      std::stringstream list(value);
      std::string part;
      while (std::getline(list, part, ',')) {
        if (!ParseLong(part, number) || number <= 0) return Usage("bad --server-pid");
        config.serverPids.push_back(static_cast<int>(number));
      }
    } else if (arg == "--http") {
      httpUrl = value;
    } else if (arg == "--request") {
      // A blank or '#' line returns nullopt without setting the error, hence "empty".
      std::optional<TMixItem> item = ParseMixLine(value, &error);
      if (!item) return Usage("bad --request: " + (error.empty() ? std::string("empty") : error));
      mix.push_back(std::move(*item));
    } else if (arg == "--mix") {
      // Each --mix and --request appends to the same mix, in command-line order; an ifstream that
      // could not open has failbit set, which `!in` catches.
      std::ifstream in(value, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      if (!in) return Usage("cannot read " + value);
      if (!ParseMixText(text.str(), mix, &error)) return Usage(value + ": " + error);
    } else {
      return Usage("unknown option " + arg);
    }
  }

  std::string error;
  TRunLabel label{"", config.connections, config.pipeline, config.warmupSeconds, config.durationSeconds};
  // --http overrides --host and --port with the URL's address and port, and the report labels the
  // run with the URL.
  if (!httpUrl.empty()) {
    std::optional<THttpTarget> target = ParseHttpUrl(httpUrl, &error);
    if (!target) return Usage("bad --http: " + error);
    config.http = true;
    config.address = target->address;
    config.port = target->port;
    if (!BuildHttpRequests(mix, target->host, target->pathPrefix, &error)) return Usage(error);
    label.target = "http " + httpUrl;
  } else {
    if (!BuildWireRequests(mix, &error)) return Usage(error);
    label.target = "wire " + config.address + ":" + std::to_string(config.port);
  }
  // The engine keeps only a pointer; the mix lives in main until after RunLoad returns.
  config.mix = &mix;

  TEngineResult result = RunLoad(config);
  std::string report = json ? FormatJson(label, result) + "\n" : FormatTable(label, result);
  std::fputs(report.c_str(), stdout);
  // Exit 3 when the run failed and not every connection got connected; otherwise 0 only when it is
  // ok with no checksum failure, protocol error or disconnect, else 1.
  if (!result.ok && result.connected < config.connections) return 3;
  bool clean = result.ok && result.checksumFailures == 0 && result.protocolErrors == 0 && result.disconnects == 0;
  return clean ? 0 : 1;
}
