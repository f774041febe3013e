// How kesh-bench prints one run: a table for people, or one JSON object (--json) for scripts.
// Pure formatting of a finished TEngineResult; nothing is kept.
#pragma once

#include <string>

#include "LoadEngine.h"

namespace kesh::bench {

// Above this share of its core the generator may be what limits the figures.
inline constexpr double kGeneratorBusyShare = 0.90;

struct TRunLabel {
  std::string target;  // "wire 127.0.0.1:8888" or the URL prefix
  int connections = 0;
  int pipeline = 0;
  double warmupSeconds = 0;
  double durationSeconds = 0;
};

std::string FormatTable(const TRunLabel& label, const TEngineResult& result);
std::string FormatJson(const TRunLabel& label, const TEngineResult& result);

// A string as a JSON string literal (quotes, backslashes and control characters escaped).
std::string JsonString(const std::string& text);

}  // namespace kesh::bench
