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
      wide.push_back(L'\xFFFD');  // one per undecodable byte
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
  // Malformed UTF-8 becomes U+FFFD here, which GBK lacks, so it leaves as the default character
  // like any other character GBK cannot represent.
  const std::wstring wide = Utf8ToWide(utf8);
  const char defaultChar = kEncodeReplacement;
  const int size = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(kGbkCodePage, 0, wide.data(), size, nullptr, 0, &defaultChar, nullptr);
  std::string out(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(kGbkCodePage, 0, wide.data(), size, out.data(), length, &defaultChar, nullptr);
  return out;
}

}  // namespace kesh
