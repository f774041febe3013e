#include "control/ControlJson.h"

#include <cstdio>

namespace kesh {
namespace {

// The replacement is the six-character escape rather than raw UTF-8 bytes, so it is plain ASCII in
// the output.
constexpr const char* kReplacementCharacter = "\\ufffd";

// Length of the valid UTF-8 sequence at text[i], or 0 when the bytes there are not one
// (overlong forms, surrogates and values past U+10FFFF included).
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  size_t length = 0;
  uint32_t minimum = 0;
  uint32_t value = 0;
  // Leads 0xC0 and 0xC1 can only start overlong two-byte forms, so 0xC2 is the lowest accepted;
  // leads past 0xF4 can only give values above U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, value = lead & 0x07u;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is rejected; this also keeps the loop below from
  // reading past the end.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0u) != 0x80u) return 0;
    value = (value << 6) | (byte(i + k) & 0x3Fu);
  }
  // Example: ED A0 80 decodes to 0xD800, a surrogate; F4 90 80 80 decodes to 0x110000, past the
  // limit; E0 80 80 decodes to 0, below 0x800 and so overlong. All three return 0.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string JsonQuote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t length = Utf8SequenceLength(text, i);
      if (length == 0) {
        out += kReplacementCharacter;
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

TJson TJson::ArrayOf(const std::vector<std::string>& texts) {
  TJson array = Array();
  for (const std::string& text : texts) array.Push(text);
  return array;
}

TJson& TJson::Push(TJson value) {
  items_.push_back(std::move(value));
  return *this;
}

TJson& TJson::Set(std::string_view key, TJson value) {
  // Linear search: a repeated key replaces the value at its first position, so the keys keep the
  // order of their first Set.
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) {
      items_[i] = std::move(value);
      return *this;
    }
  }
  keys_.emplace_back(key);
  items_.push_back(std::move(value));
  return *this;
}

TJson& TJson::SetAll(const TJson& other) {
  for (size_t i = 0; i < other.keys_.size(); ++i) Set(other.keys_[i], other.items_[i]);
  return *this;
}

std::string TJson::Dump() const {
  std::string out;
  DumpTo(out);
  return out;
}

void TJson::DumpTo(std::string& out) const {
  switch (kind_) {
    case Kind::Null: out += "null"; break;
    // A Boolean is kept in int_ as 0 or 1.
    case Kind::Bool: out += int_ != 0 ? "true" : "false"; break;
    case Kind::Int: out += std::to_string(int_); break;
    case Kind::Text: out += JsonQuote(text_); break;
    case Kind::Array:
      out += '[';
      for (size_t i = 0; i < items_.size(); ++i) {
        if (i != 0) out += ',';
        items_[i].DumpTo(out);
      }
      out += ']';
      break;
    case Kind::Object:
      out += '{';
      for (size_t i = 0; i < items_.size(); ++i) {
        if (i != 0) out += ',';
        out += JsonQuote(keys_[i]);
        out += ':';
        items_[i].DumpTo(out);
      }
      out += '}';
      break;
  }
}

}  // namespace kesh
