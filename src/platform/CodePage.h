// Code-page conversion at the system's boundaries: the client's wire text, key texts and
// passwords are GBK bytes, while file names and our own text files are UTF-8 on Linux.
// Stateless functions over byte strings; nothing is owned or kept between calls (each thread
// caches its own converter handles). Called by the protocol, the providers and the file readers.
//
// Bytes that cannot be converted never stop a conversion: GBK input that is not valid GBK
// becomes U+FFFD (one per undecodable byte), and a character that GBK cannot represent becomes
// '?', as the system's own text functions do with their default character.
#pragma once

#include <string>
#include <string_view>

namespace kesh {

// What DecodeTextBytes found, so a writer can save a file back the way it came.
enum class TextEncoding {
  Utf8Bom,  // EF BB BF, then UTF-8
  Utf16Le,  // FF FE, then UTF-16 little-endian
  Utf16Be,  // FE FF, then UTF-16 big-endian
  Utf8,     // no mark, valid UTF-8 (plain ASCII included)
  Gbk,      // no mark, not valid UTF-8: the system's single-byte code page
};

// Replacement for an undecodable input byte, and for an unencodable character on output.
inline constexpr std::string_view kDecodeReplacement = "\xEF\xBF\xBD";  // U+FFFD
inline constexpr char kEncodeReplacement = '?';

std::string GbkToUtf8(std::string_view gbk);
std::string Utf8ToGbk(std::string_view utf8);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view bytes);

// A file name as the operator should read it: names are UTF-8 on Linux, but a client folder
// copied from Windows or unpacked from a Chinese archive keeps GBK bytes, shown converted.
inline std::string DisplayName(std::string_view name) {
  return IsValidUtf8(name) ? std::string(name) : GbkToUtf8(name);
}

// Whole-file text to UTF-8: a UTF-8, UTF-16LE or UTF-16BE byte-order mark is honoured (and
// dropped); otherwise the bytes are taken as UTF-8 when valid, else as GBK. The result is
// always valid UTF-8 (malformed input is replaced with U+FFFD).
std::string DecodeTextBytes(std::string_view bytes, TextEncoding* detected = nullptr);

// The reverse, for writing a file back in the encoding it was read in (with its mark).
std::string EncodeTextBytes(std::string_view utf8, TextEncoding encoding);

}  // namespace kesh
