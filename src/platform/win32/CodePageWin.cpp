// GBK conversion through the Windows API (code page 936). The rest of the code-page unit is in
// CodePage.cpp. Conversion goes one character at a time where the input may be malformed, so an
// undecodable byte becomes one U+FFFD as on Linux instead of whatever the system substitutes.
#include <windows.h>

#include <algorithm>

#include "platform/CodePage.h"
#include "platform/win32/WideText.h"

namespace kesh {
namespace {

constexpr UINT kGbkCodePage = 936;
constexpr wchar_t kReplacementUnit = 0xFFFD;

bool IsAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool IsGbkLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }
bool IsGbkTrailByte(unsigned char byte) { return byte >= 0x40 && byte <= 0xFE && byte != 0x7F; }

// The UTF-16 of one GBK character, or empty when the bytes are no character of code page 936.
std::wstring DecodeGbkCharacter(std::string_view bytes) {
  wchar_t wide[2];
  const int length = MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, bytes.data(),
                                         static_cast<int>(bytes.size()), wide, 2);
  return length > 0 ? std::wstring(wide, static_cast<size_t>(length)) : std::wstring();
}

// UTF-8 to the UTF-16 units handed to the GBK encoder, one unit per character, so each character
// GBK lacks becomes one default character: a malformed byte becomes U+FFFD on its own (the system
// decoder would take a cut-off sequence as one), and a character beyond the 16-bit plane, which
// code page 936 never has, becomes U+FFFD instead of a surrogate pair.
std::wstring Utf8ToGbkUnits(std::string_view utf8) {
  std::wstring units;
  units.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    const unsigned char lead = static_cast<unsigned char>(utf8[pos]);
    if (lead < 0x80) {
      units.push_back(static_cast<wchar_t>(lead));
      ++pos;
      continue;
    }
    const size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (pos + length > utf8.size() || !IsValidUtf8(utf8.substr(pos, length))) {
      units.push_back(kReplacementUnit);
      ++pos;
      continue;
    }
    char32_t cp = lead & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i) cp = cp << 6 | (static_cast<unsigned char>(utf8[pos + i]) & 0x3F);
    units.push_back(cp > 0xFFFF ? kReplacementUnit : static_cast<wchar_t>(cp));
    pos += length;
  }
  return units;
}

}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
  if (IsAscii(gbk)) return std::string(gbk);
  std::wstring wide;
  wide.reserve(gbk.size());
  size_t pos = 0;
  while (pos < gbk.size()) {
    const unsigned char byte = static_cast<unsigned char>(gbk[pos]);
    if (byte < 0x80) {
      wide.push_back(static_cast<wchar_t>(byte));
      ++pos;
      continue;
    }
    const bool pair = IsGbkLeadByte(byte) && pos + 1 < gbk.size() && IsGbkTrailByte(static_cast<unsigned char>(gbk[pos + 1]));
    std::wstring decoded = DecodeGbkCharacter(gbk.substr(pos, pair ? 2 : 1));
    if (decoded.empty() || decoded == L"?") {
      wide.push_back(kReplacementUnit);  // one per undecodable byte
      ++pos;
      continue;
    }
    wide += decoded;
    pos += pair ? 2 : 1;
  }
  return WideToUtf8(wide);
}

std::string Utf8ToGbk(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  const std::wstring wide = Utf8ToGbkUnits(utf8);
  // The default character is a NUL-terminated string (code page 936 could take two bytes).
  const char defaultChar[] = {kEncodeReplacement, '\0'};
  const int size = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(kGbkCodePage, 0, wide.data(), size, nullptr, 0, defaultChar, nullptr);
  std::string out(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(kGbkCodePage, 0, wide.data(), size, out.data(), length, defaultChar, nullptr);
  return out;
}

}  // namespace kesh
