// TIniFile: a Windows-style profile file ("[Section]" lines and "Key=Value" lines) held in memory
// as its lines, so that a rewrite keeps every other section, key, comment and unparsable line
// exactly as it was, in its order. Owns the lines; the file is read once at construction and
// written only by UpdateFile (atomically, UTF-8, CR LF line ends). Used for Config.ini by the
// settings code.
//
// Reading: lines are trimmed of blanks; ";" starts a comment line; "[name]" opens a section;
// "key=value" is a key (name and value trimmed; one pair of matching quotes around the value is
// removed, as Windows does); anything else is kept but ignored. Section and key names compare
// ignoring ASCII letter case; with duplicates the first one counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesh {

// Integer text as the profile reader accepts it: optional '+' or '-', then decimal digits, or
// "0x"/"0X"/"$" and hex digits (up to 32 bits, taken as a signed value); nothing else, no blanks,
// no overflow. nullopt when the text is not such a number.
std::optional<int32_t> ParseProfileInteger(std::string_view text);

class TIniFile {
 public:
  // Loads `fileName`; a missing or unreadable file gives an empty profile (no error).
  explicit TIniFile(std::string fileName);

  const std::string& FileName() const { return FFileName; }

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;

  // The key's value; `defaultValue` only when the key is missing (an empty value is returned).
  std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
  // `defaultValue` when the key is missing or its value is not a whole number.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const;
  // An integer, true when non-zero (so "true" gives the default, as on Windows).
  bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

  // Changes the key's line in place, or appends the key after the last line of its section, or
  // appends the section at the end of the file. Line breaks in the texts become blanks, since
  // they would split the line.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);  // "1" / "0"

  // The whole profile as it would be written: every line ended by CR LF.
  std::string Text() const;
  // Writes Text() to the file atomically; false with the reason in `*error` when it fails
  // (the old file is then left as it was).
  bool UpdateFile(std::string* error) const;

 private:
  struct KeyLine {
    std::string name;
    std::string value;
  };
  struct SectionRange {
    size_t header;  // index of the "[name]" line
    size_t end;     // one past its last line (the next header, or the end of the file)
  };

  std::optional<SectionRange> FindSection(std::string_view section) const;
  // Index of the key's line within the section, with its parsed form.
  std::optional<size_t> FindKey(const SectionRange& range, std::string_view key, KeyLine* parsed) const;

  std::string FFileName;
  std::vector<std::string> FLines;  // UTF-8, without line ends
};

}  // namespace kesh
