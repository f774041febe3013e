// The request mix of kesh-bench: what each connection asks for, parsed from lines such as
// "file Data\a.txt", "image Data\x.wzl 12", "entry Resources\Data\y.pak 3", "summary NAME",
// and grouped by the server stream that answers them, so that every connection asks only one
// kind and its replies come back in the order it sent the requests.
// Plain values; the prebuilt request bytes are owned by each TMixItem. Used by the engine and main.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/UpdateTypes.h"

namespace kesh::bench {

enum class TMixKind { File, Image, Entry, Summary };

// Which reply stream of the server answers an item: a connection sticks to one of them.
enum class TReplyStream { Data, Map, Wav, Library, Archive };

struct TMixItem {
  TMixKind kind = TMixKind::File;
  std::string name;  // relative to the client folder (or to the URL prefix), as written
  int32_t index = 0;
  TUpdateDirectory directory = dtData;
  TReplyStream stream = TReplyStream::Data;
  std::string request;  // the bytes sent: a wire frame, or an HTTP GET
};

// One line of a mix. Blank lines and lines starting with '#' give nullopt without an error;
// a malformed line gives nullopt and sets `*error`.
std::optional<TMixItem> ParseMixLine(std::string_view line, std::string* error);

// Every line of `text` (a mix file); false with `*error` naming the line on the first bad one.
bool ParseMixText(std::string_view text, std::vector<TMixItem>& items, std::string* error);

// The folder class of a file request, taken from the name's folders as the micro client does:
// a "Map" folder asks the Map provider, "Wav" the Wav provider, anything else Data.
TUpdateDirectory DirectoryOfName(std::string_view name);

// Fills `request` of every item: wire frames (login is separate), or HTTP/1.1 GETs of
// `pathPrefix` + the name with '/' separators; only file items can be asked over HTTP.
bool BuildWireRequests(std::vector<TMixItem>& items, std::string* error);
bool BuildHttpRequests(std::vector<TMixItem>& items, std::string_view hostHeader, std::string_view pathPrefix,
                       std::string* error);

// The items grouped by reply stream, groups in first-seen order; connection i asks group
// i % groups.size() and walks its items in order, starting at an offset of its own.
std::vector<std::vector<const TMixItem*>> GroupByStream(const std::vector<TMixItem>& items);

// "http://host:port/prefix" split into the host header, address, port and path prefix.
struct THttpTarget {
  std::string host;  // as in the URL, for the Host header
  std::string address;
  int port = 80;
  std::string pathPrefix;  // starts and ends with '/'
};
std::optional<THttpTarget> ParseHttpUrl(std::string_view url, std::string* error);

}  // namespace kesh::bench
