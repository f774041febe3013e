#include "RequestMix.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "protocol/ClientFrames.h"

namespace kesh::bench {
namespace {

// Splits on any run of whitespace and never yields an empty word, so blank lines give none and a
// trailing '\r' from CRLF text is dropped.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// The whole text must be the number: "12a" fails the end check, overflow fails through ec, and a
// negative value fails the final test.
bool ParseIndex(std::string_view text, int32_t& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value >= 0;
}

// Returns the extension with its dot, upper-cased, so "x.wzl" and "x.WZL" both give ".WZL"; a dot
// inside a folder name, as in "a.d/file", gives "".
std::string UpperExtension(std::string_view name) {
  size_t dot = name.find_last_of('.');
  size_t slash = name.find_last_of("\\/");
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  return ToUpperAscii(std::string(name.substr(dot)));
}

}  // namespace

// Only the folder part decides: "Data\Map\x.map" becomes "/data/map/" and gives dtMap, while a
// bare "x.map" has no folders and gives dtData. Map is tested before wav.
TUpdateDirectory DirectoryOfName(std::string_view name) {
  std::string folders = ToLowerAscii(std::string(name));
  std::replace(folders.begin(), folders.end(), '\\', '/');
  size_t slash = folders.find_last_of('/');
  folders = slash == std::string::npos ? "" : "/" + folders.substr(0, slash) + "/";
  if (folders.find("/map/") != std::string::npos) return dtMap;
  if (folders.find("/wav/") != std::string::npos) return dtWav;
  return dtData;
}

// An empty line or a comment returns nullopt with the error untouched; every rejected line returns
// nullopt with the error set, which is how ParseMixText tells the two apart.
std::optional<TMixItem> ParseMixLine(std::string_view line, std::string* error) {
  std::vector<std::string_view> words = Words(line);
  if (words.empty() || words[0].front() == '#') return std::nullopt;
  TMixItem item;
  const std::string_view verb = words[0];
  // The count includes the verb: file and summary take a name, image and entry a name and an
  // index, e.g. "entry a.pak 3".
  size_t wanted = 2;
  if (verb == "file") {
    item.kind = TMixKind::File;
  } else if (verb == "image") {
    item.kind = TMixKind::Image;
    wanted = 3;
  } else if (verb == "entry") {
    item.kind = TMixKind::Entry;
    wanted = 3;
  } else if (verb == "summary") {
    item.kind = TMixKind::Summary;
  } else {
    if (error) *error = "unknown request kind '" + std::string(verb) + "'";
    return std::nullopt;
  }
  if (words.size() != wanted) {
    if (error) *error = std::string(verb) + " takes " + std::to_string(wanted - 1) + " argument(s)";
    return std::nullopt;
  }
  item.name = std::string(words[1]);
  if (wanted == 3 && !ParseIndex(words[2], item.index)) {
    if (error) *error = "bad index '" + std::string(words[2]) + "'";
    return std::nullopt;
  }
  if (item.kind == TMixKind::File) {
    item.directory = DirectoryOfName(item.name);
    item.stream = item.directory == dtMap ? TReplyStream::Map
                  : item.directory == dtWav ? TReplyStream::Wav
                                            : TReplyStream::Data;
    return item;
  }
  // Images, entries and summaries go where the server routes them: by the name's extension.
  std::string extension = UpperExtension(item.name);
  bool library = extension == ".WZL";
  bool archive = extension == ".PAK";
  // Images need a .wzl name, entries a .pak name, and summaries either; a summary's stream follows
  // its extension below.
  if ((item.kind == TMixKind::Image && !library) || (item.kind == TMixKind::Entry && !archive) ||
      (item.kind == TMixKind::Summary && !library && !archive)) {
    if (error) *error = std::string(verb) + " needs a " + (item.kind == TMixKind::Image ? ".wzl" : item.kind == TMixKind::Entry ? ".pak" : ".wzl or .pak") + " name";
    return std::nullopt;
  }
  item.stream = library ? TReplyStream::Library : TReplyStream::Archive;
  return item;
}

// Appends to `items`; on a bad line the items already added stay in place. A final newline ends
// the text without producing another line.
bool ParseMixText(std::string_view text, std::vector<TMixItem>& items, std::string* error) {
  size_t lineNumber = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++lineNumber;
    std::string problem;
    std::optional<TMixItem> item = ParseMixLine(line, &problem);
    if (item) {
      items.push_back(std::move(*item));
    } else if (!problem.empty()) {
      if (error) *error = "line " + std::to_string(lineNumber) + ": " + problem;
      return false;
    }
  }
  return true;
}

bool BuildWireRequests(std::vector<TMixItem>& items, std::string* error) {
  for (TMixItem& item : items) {
    // Image and entry requests both use utImage; the name is converted to GBK and its slashes
    // turned into backslashes before the frame is built.
    TUpdateFileType type = item.kind == TMixKind::File ? utFiles : item.kind == TMixKind::Summary ? utIndex : utImage;
    std::string name = Utf8ToGbk(item.name);
    std::replace(name.begin(), name.end(), '/', '\\');
    item.request = BuildRequestFrame(type, item.directory, item.index, name);
  }
  if (items.empty() && error) *error = "no requests in the mix";
  return !items.empty();
}

// Stops at the first item that is not a file request and leaves the items before it already built.
bool BuildHttpRequests(std::vector<TMixItem>& items, std::string_view hostHeader, std::string_view pathPrefix,
                       std::string* error) {
  for (TMixItem& item : items) {
    if (item.kind != TMixKind::File) {
      if (error) *error = "only file requests can be asked over HTTP";
      return false;
    }
    std::string path = item.name;
    std::replace(path.begin(), path.end(), '\\', '/');
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    // Accept-Encoding lets a static server answer with its precompressed copy, the same bytes
    // our server packs.
    item.request = "GET " + std::string(pathPrefix) + path + " HTTP/1.1\r\nHost: " + std::string(hostHeader) +
                   "\r\nAccept-Encoding: gzip\r\n\r\n";
  }
  if (items.empty() && error) *error = "no requests in the mix";
  return !items.empty();
}

// Groups appear in the order each stream first occurs, e.g. streams Map, Data, Map give [[item 0,
// item 2], [item 1]]. The groups hold pointers into `items`, which must therefore not grow or move
// while they are in use.
std::vector<std::vector<const TMixItem*>> GroupByStream(const std::vector<TMixItem>& items) {
  std::vector<std::vector<const TMixItem*>> groups;
  std::vector<TReplyStream> keys;
  for (const TMixItem& item : items) {
    auto found = std::find(keys.begin(), keys.end(), item.stream);
    if (found == keys.end()) {
      keys.push_back(item.stream);
      groups.emplace_back();
      found = keys.end() - 1;
    }
    groups[static_cast<size_t>(found - keys.begin())].push_back(&item);
  }
  return groups;
}

std::optional<THttpTarget> ParseHttpUrl(std::string_view url, std::string* error) {
  constexpr std::string_view kScheme = "http://";
  if (url.substr(0, kScheme.size()) != kScheme) {
    if (error) *error = "the URL must start with http://";
    return std::nullopt;
  }
  url.remove_prefix(kScheme.size());
  size_t slash = url.find('/');
  THttpTarget target;
  target.host = std::string(url.substr(0, slash));
  target.pathPrefix = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  if (target.pathPrefix.back() != '/') target.pathPrefix += '/';
  size_t colon = target.host.rfind(':');
  target.address = target.host.substr(0, colon);
  if (colon != std::string::npos) {
    std::string_view port = std::string_view(target.host).substr(colon + 1);
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), target.port);
    if (ec != std::errc() || end != port.data() + port.size() || target.port <= 0 || target.port > 65535) {
      if (error) *error = "bad port in the URL";
      return std::nullopt;
    }
  }
  if (target.address.empty()) {
    if (error) *error = "no host in the URL";
    return std::nullopt;
  }
  return target;
}

}  // namespace kesh::bench
