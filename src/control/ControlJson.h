// TJson: a small JSON value (null, Boolean, integer, text, array, object with its keys in the
// order they were set) and its compact writer, for the control socket's answers to scripts.
// A value owns its children. The control commands build one per answer; nothing here parses.
// Text is UTF-8; bytes that are not valid UTF-8 are written as U+FFFD, so the output is always
// valid JSON whatever a log line or a file name carries.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesh {

class TJson {
 public:
  enum class Kind { Null, Bool, Int, Text, Array, Object };

  // Implicit from plain values, so answers read like the objects they describe.
  TJson() = default;
  TJson(bool value) : kind_(Kind::Bool), int_(value ? 1 : 0) {}
  TJson(int value) : kind_(Kind::Int), int_(value) {}
  TJson(uint32_t value) : kind_(Kind::Int), int_(value) {}
  TJson(int64_t value) : kind_(Kind::Int), int_(value) {}
  TJson(uint64_t value) : kind_(Kind::Int), int_(static_cast<int64_t>(value)) {}
  TJson(const char* value) : kind_(Kind::Text), text_(value) {}
  TJson(std::string value) : kind_(Kind::Text), text_(std::move(value)) {}

  static TJson Array() { return TJson(Kind::Array); }
  static TJson Object() { return TJson(Kind::Object); }
  static TJson ArrayOf(const std::vector<std::string>& texts);

  Kind GetKind() const { return kind_; }
  // Arrays: appends. Objects: sets a key (replacing an earlier value of the same key).
  TJson& Push(TJson value);
  TJson& Set(std::string_view key, TJson value);
  // Objects: sets every key of `other` (an object) in its order.
  TJson& SetAll(const TJson& other);

  // Compact JSON text, no line breaks.
  std::string Dump() const;

 private:
  explicit TJson(Kind kind) : kind_(kind) {}
  void DumpTo(std::string& out) const;

  Kind kind_ = Kind::Null;
  int64_t int_ = 0;
  std::string text_;
  std::vector<TJson> items_;       // array items, or object values
  std::vector<std::string> keys_;  // object keys, parallel to items_
};

// `text` as a JSON string literal, quotes included.
std::string JsonQuote(std::string_view text);

}  // namespace kesh
