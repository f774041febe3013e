// GBK conversion through iconv (glibc's GBK table is the Windows code page 936: 0x80 is the
// euro sign, as there). The rest of the code-page unit is in CodePage.cpp.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "platform/CodePage.h"

namespace kesh {
namespace {

constexpr const char* kGbkCharset = "GBK";
constexpr const char* kUtf8Charset = "UTF-8";

// Bytes produced per iconv call; the output grows by this much at a time.
constexpr size_t kConvertChunkBytes = 4096;

bool IsAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The whole character at the start of `rest` (one GBK lacks), or one byte of malformed UTF-8.
size_t Utf8CharacterLength(std::string_view rest) {
  const unsigned char lead = static_cast<unsigned char>(rest[0]);
  const size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return length <= rest.size() && IsValidUtf8(rest.substr(0, length)) ? length : 1;
}

// One iconv handle per direction and thread: handles carry shift state and are not thread-safe,
// and opening one per call costs more than many short conversions.
class Converter {
 public:
  Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {
    if (handle_ == reinterpret_cast<iconv_t>(-1)) {
      throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    }
  }
  ~Converter() { iconv_close(handle_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts `in`; at an unconvertible or incomplete input sequence appends `replacement` and
  // skips the length that `skip(rest)` gives (at least one byte).
  template <typename Skip>
  std::string Convert(std::string_view in, std::string_view replacement, Skip skip) {
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);  // fresh state for every text
    std::string out;
    out.reserve(in.size() * 3 / 2 + 16);
    char chunk[kConvertChunkBytes];
    // iconv's interface takes a non-const input pointer but does not write through it.
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    while (inLeft > 0) {
      char* outPtr = chunk;
      size_t outLeft = sizeof chunk;
      const size_t result = iconv(handle_, &inPtr, &inLeft, &outPtr, &outLeft);
      const int error = errno;
      out.append(chunk, static_cast<size_t>(outPtr - chunk));
      if (result != static_cast<size_t>(-1)) continue;
      if (error == E2BIG) continue;
      // EILSEQ (cannot convert here) or EINVAL (incomplete at the end): substitute and go on.
      out.append(replacement);
      const size_t skipped = std::clamp<size_t>(skip(std::string_view(inPtr, inLeft)), 1, inLeft);
      inPtr += skipped;
      inLeft -= skipped;
      iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    }
    // Flush any shift state (none for these charsets, but the interface asks for it).
    char* outPtr = chunk;
    size_t outLeft = sizeof chunk;
    iconv(handle_, nullptr, nullptr, &outPtr, &outLeft);
    out.append(chunk, static_cast<size_t>(outPtr - chunk));
    return out;
  }

 private:
  iconv_t handle_;
};

}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
  if (IsAscii(gbk)) return std::string(gbk);
  thread_local Converter converter(kUtf8Charset, kGbkCharset);
  return converter.Convert(gbk, kDecodeReplacement, [](std::string_view) { return size_t{1}; });
}

std::string Utf8ToGbk(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  thread_local Converter converter(kGbkCharset, kUtf8Charset);
  // Skip the whole character GBK lacks, or one byte of malformed UTF-8.
  return converter.Convert(utf8, std::string_view(&kEncodeReplacement, 1), Utf8CharacterLength);
}


}  // namespace kesh
