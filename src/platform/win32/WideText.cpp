/*
 * Converts between UTF-8 and the wide UTF-16 strings of the Windows API with the system's
 * MultiByteToWideChar and WideCharToMultiByte. It also turns '/' paths into absolute wide paths
 * with a long-path prefix, and turns error codes into message text. Each conversion asks the
 * system for the output length first, then converts into a string of exactly that size.
 */
#include "platform/win32/WideText.h"

#include <windows.h>

#include <vector>

namespace kesh {
namespace {

// The "\\?\" prefix lifts the MAX_PATH limit but turns off the API's own path clean-up, so it
// is put only on full paths with '\' separators.
constexpr std::wstring_view kLongPathPrefix = L"\\\\?\\";
// Device paths such as pipes start with this and are returned without a long-path prefix.
constexpr std::wstring_view kDevicePrefix = L"\\\\.\\";
constexpr std::wstring_view kUncPrefix = L"\\\\";
// The long form of a UNC path: the leading two backslashes are replaced by this.
constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";

}  // namespace

std::wstring Utf8ToWide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  // A first call with no output buffer returns the UTF-16 length; the input length is given
  // explicitly, so no terminator is counted.
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string WideToUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

std::wstring WidePath(const std::string& path) {
  std::wstring wide = Utf8ToWide(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  // Empty input, or a path already carrying the long-path prefix, is returned after only the
  // separator change.
  if (wide.empty() || wide.starts_with(kLongPathPrefix)) return wide;
  DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  // Failure, or a result that no longer fits the size asked for a moment before, falls back to the
  // separator-converted input.
  if (length == 0 || length >= needed) return wide;
  full.resize(length);
  if (full.starts_with(kDevicePrefix)) return full;  // a device (NUL, a pipe) has no long form
  // For example, a server share path loses its two leading backslashes and gains the long UNC
  // prefix in their place.
  if (full.starts_with(kUncPrefix)) return std::wstring(kLongUncPrefix) + full.substr(kUncPrefix.size());
  return std::wstring(kLongPathPrefix) + full;
}

std::string SystemErrorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text, so it is released with
  // LocalFree right after being copied.
  std::wstring text = length > 0 ? std::wstring(buffer, length) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  // An unknown code, or one whose text is only line ends and spaces, is reported by its number.
  if (text.empty()) return "system error " + std::to_string(code);
  return WideToUtf8(text);
}

}  // namespace kesh
