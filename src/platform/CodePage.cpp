/*
 * Converts text between byte encodings and UTF-8. DecodeTextBytes chooses the encoding from a byte
 * order mark, otherwise UTF-8 if the bytes validate, otherwise GBK, and it reports its choice so
 * that EncodeTextBytes can write the text back the same way. Every UTF-8 read goes through
 * DecodeUtf8At, which accepts only shortest-form scalar values. ForEachCodePoint turns each
 * failing byte into U+FFFD, so the UTF-8 and UTF-16 this file produces is always well formed.
 */
#include "platform/CodePage.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace kesh {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

constexpr char32_t kReplacementCodePoint = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kFirstSurrogate = 0xD800;
constexpr char32_t kFirstLowSurrogate = 0xDC00;
constexpr char32_t kLastSurrogate = 0xDFFF;

// Length of the valid UTF-8 sequence starting at `pos` (its code point in `cp`), or 0.
size_t DecodeUtf8At(std::string_view bytes, size_t pos, char32_t& cp) {
  // Bytes are widened as unsigned so the range tests below hold for bytes of 0x80 and above.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(pos);
  size_t length;
  char32_t minimum;
  // Leads C0 and C1 start only overlong two-byte forms, and F5 to FF start values past U+10FFFF,
  // so they fall to the last branch and fail.
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, cp = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off at the end of the input fails; nothing past the end is read.
  if (bytes.size() - pos < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return 0;
    // For example, E2 82 AC builds 0x2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (next & 0x3F);
  }
  // The minimum rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800. Surrogates
  // are not scalar values.
  if (cp < minimum || cp > kMaxCodePoint || (cp >= kFirstSurrogate && cp <= kLastSurrogate)) return 0;
  return length;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Calls `emit(cp)` for every code point of `bytes`, U+FFFD for each byte that starts no valid
// sequence.
template <typename Emit>
void ForEachCodePoint(std::string_view bytes, Emit emit) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t cp = 0;
    const size_t length = DecodeUtf8At(bytes, pos, cp);
    // Only one byte is skipped per failure, so E2 82 41 gives U+FFFD, U+FFFD, then "A".
    if (length == 0) {
      emit(kReplacementCodePoint);
      ++pos;
    } else {
      emit(cp);
      pos += length;
    }
  }
}

std::string SanitizeUtf8(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  // The slack allows for replacements, each of which turns one byte into three.
  out.reserve(bytes.size() + 8);
  ForEachCodePoint(bytes, [&](char32_t cp) { AppendUtf8(out, cp); });
  return out;
}

std::string DecodeUtf16(std::string_view bytes, bool bigEndian) {
  std::string out;
  // One 2-byte unit becomes at most 3 UTF-8 bytes.
  out.reserve(bytes.size() * 3 / 2);
  const auto unitAt = [&](size_t pos) -> char32_t {
    const auto first = static_cast<unsigned char>(bytes[pos]);
    const auto second = static_cast<unsigned char>(bytes[pos + 1]);
    return bigEndian ? (char32_t{first} << 8 | second) : (char32_t{second} << 8 | first);
  };
  size_t pos = 0;
  while (pos + 2 <= bytes.size()) {
    const char32_t unit = unitAt(pos);
    pos += 2;
    if (unit < kFirstSurrogate || unit > kLastSurrogate) {
      AppendUtf8(out, unit);
    } else if (unit < kFirstLowSurrogate && pos + 2 <= bytes.size()) {
      const char32_t low = unitAt(pos);
      if (low >= kFirstLowSurrogate && low <= kLastSurrogate) {
        pos += 2;
        // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
        AppendUtf8(out, 0x10000 + ((unit - kFirstSurrogate) << 10) + (low - kFirstLowSurrogate));
      } else {
        // The unit that follows is not consumed; it is decoded again as a unit of its own.
        AppendUtf8(out, kReplacementCodePoint);  // high surrogate without its low half
      }
    } else {
      AppendUtf8(out, kReplacementCodePoint);  // stray low surrogate, or high one at the end
    }
  }
  if (pos < bytes.size()) AppendUtf8(out, kReplacementCodePoint);  // odd trailing byte
  return out;
}

std::string EncodeUtf16(std::string_view utf8, bool bigEndian) {
  std::string out;
  out.reserve(utf8.size() * 2);
  const auto appendUnit = [&](char32_t unit) {
    const auto high = static_cast<char>(unit >> 8);
    const auto low = static_cast<char>(unit & 0xFF);
    out.push_back(bigEndian ? high : low);
    out.push_back(bigEndian ? low : high);
  };
  ForEachCodePoint(utf8, [&](char32_t cp) {
    if (cp < 0x10000) {
      appendUnit(cp);
    } else {
      // For example, U+1F600 minus 0x10000 is 0xF600, which splits into D83D and DE00.
      appendUnit(kFirstSurrogate + ((cp - 0x10000) >> 10));
      appendUnit(kFirstLowSurrogate + ((cp - 0x10000) & 0x3FF));
    }
  });
  return out;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    // ASCII advances without a call to the decoder.
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    char32_t cp = 0;
    const size_t length = DecodeUtf8At(bytes, pos, cp);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string DecodeTextBytes(std::string_view bytes, TextEncoding* detected) {
  TextEncoding encoding;
  std::string text;
  // The byte order mark is removed from the text. FF FE is tested before FE FF.
  if (bytes.starts_with(kUtf8Bom)) {
    encoding = TextEncoding::Utf8Bom;
    text = SanitizeUtf8(bytes.substr(kUtf8Bom.size()));
  } else if (bytes.starts_with(kUtf16LeBom)) {
    encoding = TextEncoding::Utf16Le;
    text = DecodeUtf16(bytes.substr(kUtf16LeBom.size()), false);
  } else if (bytes.starts_with(kUtf16BeBom)) {
    encoding = TextEncoding::Utf16Be;
    text = DecodeUtf16(bytes.substr(kUtf16BeBom.size()), true);
  } else if (IsValidUtf8(bytes)) {
    encoding = TextEncoding::Utf8;
    text = std::string(bytes);
  } else {
    encoding = TextEncoding::Gbk;
    text = GbkToUtf8(bytes);
  }
  if (detected) *detected = encoding;
  return text;
}

std::string EncodeTextBytes(std::string_view utf8, TextEncoding encoding) {
  // Both UTF-8 cases replace invalid input bytes with U+FFFD.
  switch (encoding) {
    case TextEncoding::Utf8Bom:
      return std::string(kUtf8Bom) + SanitizeUtf8(utf8);
    case TextEncoding::Utf16Le:
      return std::string(kUtf16LeBom) + EncodeUtf16(utf8, false);
    case TextEncoding::Utf16Be:
      return std::string(kUtf16BeBom) + EncodeUtf16(utf8, true);
    case TextEncoding::Utf8:
      return SanitizeUtf8(utf8);
    case TextEncoding::Gbk:
      break;
  }
  // GBK, and any value that none of the cases match, is written as GBK.
  return Utf8ToGbk(utf8);
}

}  // namespace kesh
