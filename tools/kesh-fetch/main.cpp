// kesh-fetch: a micro client on the command line. Logs in to a running update server, asks for
// one file, image, entry, summary or the archive password list, checks the reply's signature and
// body checksum, inflates packed bodies, and saves or prints the result.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "client/MicroClient.h"
#include "platform/CodePage.h"
#include "platform/Files.h"

namespace {

// The usage text goes to standard output for --help and to standard error after a problem, and the
// exit statuses it lists are the ones main returns.
constexpr const char* kUsage =
    "usage: kesh-fetch [options] COMMAND\n"
    "\n"
    "commands:\n"
    "  file NAME          a whole file, NAME relative to the client folder (Data\\a.txt, Map/x.map)\n"
    "  image LIB INDEX    one image of a .WZL library\n"
    "  entry PAK INDEX    one entry of a .PAK archive\n"
    "  summary LIB|PAK    the summary of a library or archive: its entry count, and an\n"
    "                     archive's generation\n"
    "  passwords          the archive password list\n"
    "\n"
    "options:\n"
    "  --host H           server address (default 127.0.0.1)\n"
    "  --port P           server port (default 8888)\n"
    "  --password W       login password (default VostRiNel)\n"
    "  --dir D            folder class of a file request: data, map, wav, music, self\n"
    "                     (default: from the name's folders, Map or Wav, else data)\n"
    "  -o OUT             write the body (inflated when the server packed it) to OUT\n"
    "  --raw              with -o: write the body as it came, without inflating\n"
    "  --repeat N         send the request N times on one connection, report requests per second\n"
    "  --timeout MS       wait at most MS for each reply (default 10000)\n"
    "\n"
    "exit status: 0 for a valid 202/203 reply, 1 for any other reply or a bad checksum,\n"
    "2 for a usage error, 3 when the server could not be reached or closed the connection.\n";

// Settings filled by main's argument loop; words collects every argument that does not start with
// '-', the command word first and then its operands in order.
struct Options {
  std::string host = "127.0.0.1";
  int port = 8888;
  std::string password = "VostRiNel";
  std::string dir;
  std::string out;
  bool raw = false;
  long repeat = 1;
  int timeoutMs = kesh::TMicroClient::kDefaultTimeoutMs;
  std::vector<std::string> words;
};

// Accepts only a whole base-10 string, because strtol must consume every character: "12" gives 12
// and true, while "12x" or "" gives false; value is written even when the text is rejected.
bool ParseNumber(const std::string& text, long& value) {
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && end != nullptr && *end == '\0';
}

// A reply code with what it means, as the protocol names it: "206 not available".
std::string CodeText(uint16_t code) {
  // Codes outside the five named replies keep "unknown code", so 999 becomes "999 unknown code".
  const char* meaning = "unknown code";
  switch (code) {
    case kesh::kReplyStoredData: meaning = "stored data"; break;
    case kesh::kReplyPackedData: meaning = "packed by the server"; break;
    case kesh::kReplyLoginAccepted: meaning = "login accepted"; break;
    case kesh::kReplyLoginRefused: meaning = "login refused"; break;
    case kesh::kReplyNotAvailable: meaning = "not available"; break;
  }
  return std::to_string(code) + " " + meaning;
}

// A summary body begins with the signed 32-bit entry count; an archive's goes on with its
// generation byte (a library's is the count alone).
void PrintSummary(const std::vector<uint8_t>& body) {
  constexpr size_t kCountSize = 4;
  // A body shorter than four bytes prints nothing, not even the newline.
  if (body.size() < kCountSize) return;
  // Little-endian assembly: bytes 10 00 00 00 give 16, and going through uint32_t lets a top byte
  // of 0x80 or more read back as a negative count.
  const auto count = static_cast<int32_t>(static_cast<uint32_t>(body[0]) | static_cast<uint32_t>(body[1]) << 8 |
                                          static_cast<uint32_t>(body[2]) << 16 | static_cast<uint32_t>(body[3]) << 24);
  std::printf("entries %d", count);
  // Only the single byte after the count is shown; any further bytes are ignored.
  if (body.size() > kCountSize) std::printf(", generation %u", body[kCountSize]);
  std::printf("\n");
}

// An empty problem means help was asked for, so usage goes to standard output with status 0;
// otherwise the message and usage go to standard error with status 2.
int Usage(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "kesh-fetch: %s\n\n", problem.c_str());
  std::fputs(kUsage, problem.empty() ? stdout : stderr);
  return problem.empty() ? 0 : 2;
}

// A forced --dir must equal one of the five words, ignoring ASCII case, and its position in the
// list is cast straight to TUpdateDirectory, so the list has to stay in the enum's order; an
// unknown word sets ok to false.
kesh::TUpdateDirectory DirectoryOf(const std::string& name, const std::string& forced, bool& ok) {
  ok = true;
  if (!forced.empty()) {
    const char* names[] = {"data", "map", "wav", "music", "self"};
    for (int i = 0; i < 5; ++i) {
      if (kesh::EqualsIgnoreAsciiCase(forced, names[i])) return static_cast<kesh::TUpdateDirectory>(i);
    }
    ok = false;
    return kesh::dtData;
  }
  // Without --dir only the folder part counts: "Data\Map\a.map" becomes "data/map/a.map", keeps
  // "/data/map/" and picks dtMap, while a bare "map.txt" has no folders and stays dtData.
  std::string folders = kesh::ToLowerAscii(name);
  for (char& c : folders) {
    if (c == '\\') c = '/';
  }
  size_t slash = folders.find_last_of('/');
  // Wrapping the folder part in slashes makes "/map/" match only a whole folder name at any depth,
  // so "maps/x.txt" is not a Map request.
  folders = slash == std::string::npos ? "" : "/" + folders.substr(0, slash) + "/";
  // Map is tested before Wav, so a name under both, such as "wav/map/x", becomes dtMap.
  if (folders.find("/map/") != std::string::npos) return kesh::dtMap;
  if (folders.find("/wav/") != std::string::npos) return kesh::dtWav;
  return kesh::dtData;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // next consumes the following argument as the option's value; with none left it exits with
    // status 2 at once instead of going through Usage.
    auto next = [&](const char* what) -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kesh-fetch: %s needs a value\n", what);
        std::exit(2);
      }
      return argv[++i];
    };
    long number = 0;
    // Help returns as soon as it is seen, so arguments after it are never checked.
    if (arg == "--help" || arg == "-h") return Usage("");
    if (arg == "--host") {
      options.host = next("--host");
    } else if (arg == "--port") {
      if (!ParseNumber(next("--port"), number) || number <= 0 || number > 65535) return Usage("bad --port");
      options.port = static_cast<int>(number);
    } else if (arg == "--password") {
      options.password = next("--password");
    } else if (arg == "--dir") {
      options.dir = next("--dir");
    } else if (arg == "-o") {
      options.out = next("-o");
    } else if (arg == "--raw") {
      options.raw = true;
    } else if (arg == "--repeat") {
      if (!ParseNumber(next("--repeat"), number) || number < 1) return Usage("bad --repeat");
      options.repeat = number;
    } else if (arg == "--timeout") {
      if (!ParseNumber(next("--timeout"), number) || number < 1) return Usage("bad --timeout");
      options.timeoutMs = static_cast<int>(number);
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage("unknown option " + arg);
    } else {
      options.words.push_back(arg);
    }
  }
  if (options.words.empty()) return Usage("no command");

  const std::string& command = options.words[0];
  // Every command starts from utFiles in dtData and changes only what differs; wanted counts the
  // command word too, so "image LIB INDEX" is three words.
  kesh::TUpdateFileType type = kesh::utFiles;
  kesh::TUpdateDirectory directory = kesh::dtData;
  std::string name;
  long index = 0;
  size_t wanted = 0;
  if (command == "file") {
    wanted = 2;
  } else if (command == "image" || command == "entry") {
    wanted = 3;
    type = kesh::utImage;
  } else if (command == "summary") {
    wanted = 2;
    type = kesh::utIndex;
  } else if (command == "passwords") {
    // With one word the name stays empty, so the password list is asked for as a file request in
    // dtSelf with no name.
    wanted = 1;
    directory = kesh::dtSelf;
  } else {
    return Usage("unknown command " + command);
  }
  if (options.words.size() != wanted) return Usage("wrong number of arguments for " + command);
  if (wanted >= 2) name = options.words[1];
  // INDEX is held to 0..INT32_MAX so the later cast to int32_t for the request cannot wrap.
  if (wanted == 3 && (!ParseNumber(options.words[2], index) || index < 0 || index > INT32_MAX)) {
    return Usage("bad INDEX " + options.words[2]);
  }
  // Only file requests use --dir; the other commands accept it and ignore it.
  if (command == "file") {
    bool ok = true;
    directory = DirectoryOf(name, options.dir, ok);
    if (!ok) return Usage("bad --dir " + options.dir);
  }

  kesh::TMicroClient client;
  if (!client.Connect(options.host, options.port, options.timeoutMs)) {
    std::fprintf(stderr, "kesh-fetch: %s\n", client.Error().c_str());
    return 3;
  }
  uint16_t login = client.Login(options.password);
  // A login code of 0 is handled as a transport failure, reported with the client's error and
  // status 3; any other code but acceptance is a refusal with status 1.
  if (login != kesh::kReplyLoginAccepted) {
    if (login == 0) {
      std::fprintf(stderr, "kesh-fetch: login: %s\n", client.Error().c_str());
      return 3;
    }
    std::fprintf(stderr, "kesh-fetch: login refused (%s)\n", CodeText(login).c_str());
    return 1;
  }

  kesh::TFetchedReply reply;
  // The clock covers every round, so the rate printed later is requests over the whole elapsed
  // time, reply reads included.
  auto started = std::chrono::steady_clock::now();
  // Each round overwrites reply, so only the last reply is judged, printed and saved; the first
  // send or read failure ends the run with status 3.
  for (long round = 0; round < options.repeat; ++round) {
    if (!client.SendRequest(type, directory, static_cast<int32_t>(index), name) || !client.ReadReply(reply)) {
      std::fprintf(stderr, "kesh-fetch: %s\n", client.Error().c_str());
      return 3;
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  // An empty packed body is not treated as packed, so nothing is inflated and the size line shows
  // no inflate result.
  bool packed = reply.Header.Code == kesh::kReplyPackedData && !reply.Body.empty();
  std::vector<uint8_t> content = reply.Body;
  bool inflateOk = true;
  // With --raw the packed bytes are kept untouched and inflateOk stays true; when inflating fails,
  // content keeps the packed body.
  if (packed && !options.raw) {
    std::optional<std::vector<uint8_t>> inflated = kesh::InflateZlib(reply.Body);
    inflateOk = inflated.has_value();
    if (inflated) content = std::move(*inflated);
  }
  std::printf("code %s, body %zu bytes, checksum %s", CodeText(reply.Header.Code).c_str(), reply.Body.size(),
              reply.ChecksumOk ? "ok" : "BAD");
  if (packed && !options.raw) {
    if (inflateOk) {
      std::printf(", inflated %zu bytes", content.size());
    } else {
      std::printf(", NOT a zlib stream");
    }
  }
  std::printf("\n");
  if (options.repeat > 1) {
    std::printf("%ld requests in %.3f s: %.0f requests per second\n", options.repeat, seconds,
                static_cast<double>(options.repeat) / seconds);
  }
  // The summary is read from content, after inflating, and only when the checksum matched.
  if (command == "summary" && reply.ChecksumOk) PrintSummary(content);
  // The password list goes to standard output converted from GBK to UTF-8 only when it is not
  // being saved with -o, and not at all when inflating failed.
  if (command == "passwords" && inflateOk && options.out.empty()) {
    std::fputs(kesh::GbkToUtf8(std::string(content.begin(), content.end())).c_str(), stdout);
  }
  if (!options.out.empty()) {
    // The output is truncated and written whatever the reply code or checksum, so an error reply
    // still replaces OUT; only a failed write changes the status to 1.
    std::ofstream out(options.out, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    if (!out) {
      std::fprintf(stderr, "kesh-fetch: cannot write %s\n", options.out.c_str());
      return 1;
    }
  }
  // Status 0 needs a matching checksum, a successful inflate or none attempted, and a stored or
  // packed data code; with --raw a packed body is never inflated, so it cannot fail here.
  bool valid = reply.ChecksumOk && inflateOk &&
               (reply.Header.Code == kesh::kReplyStoredData || reply.Header.Code == kesh::kReplyPackedData);
  return valid ? 0 : 1;
}
