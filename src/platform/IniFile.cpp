/*
 * Keeps an INI file as its list of text lines and parses lines again on each lookup instead of
 * building a tree, so comments, blank lines, order and spellings survive a write. The constructor
 * reads the lines once. FindSection and FindKey locate a section's range and a key's line by
 * case-insensitive name, and every read and write goes through them. Writes change only the lines
 * in memory; UpdateFile serialises them with Text and replaces the file atomically. Integers
 * follow ParseProfileInteger: decimal within int32, or hex spelling all 32 bits.
 */
#include "platform/IniFile.h"

#include <limits>

#include "platform/Files.h"

namespace kesh {
namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";  // U+FEFF in UTF-8

// Trims spaces and tabs only; an all-blank text becomes empty.
std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

enum class LineKind { Blank, Comment, Section, Key, Other };

// The views point into the string passed to ParseLine, so a ParsedLine must not outlive that
// string.
struct ParsedLine {
  LineKind kind = LineKind::Other;
  std::string_view name;   // section or key name
  std::string_view value;  // key value
};

// A line starting with ';' is a comment. "[name]" is a section, and text after ']' is ignored.
// "name = value" is a key, with blanks trimmed. A '[' line without ']', or a key line with an
// empty name, is Other.
ParsedLine ParseLine(std::string_view raw) {
  ParsedLine parsed;
  const std::string_view line = Trim(raw);
  if (line.empty()) {
    parsed.kind = LineKind::Blank;
  } else if (line.front() == ';') {
    parsed.kind = LineKind::Comment;
  } else if (line.front() == '[') {
    const size_t close = line.find(']');
    if (close != std::string_view::npos) {
      parsed.kind = LineKind::Section;
      parsed.name = Trim(line.substr(1, close - 1));
    }
  } else if (const size_t equals = line.find('='); equals != std::string_view::npos) {
    std::string_view name = Trim(line.substr(0, equals));
    if (!name.empty()) {
      parsed.kind = LineKind::Key;
      parsed.name = name;
      std::string_view value = Trim(line.substr(equals + 1));
      // One pair of matching quotes is removed: 'abc' gives abc, while a value opening with a
      // single quote and closing with a double quote keeps both.
      if (value.size() >= 2 && value.front() == value.back() && (value.front() == '"' || value.front() == '\'')) {
        value = value.substr(1, value.size() - 2);
      }
      parsed.value = value;
    }
  }
  return parsed;
}

// A text that goes into one line of the file: a line break would split it.
std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

// Accumulates in 64 bits and stops as soon as the value passes maximum, so with a maximum up to
// 2^32-1 the product never overflows. Signs, blanks and empty text fail.
std::optional<uint32_t> ParseDigits(std::string_view digits, uint32_t base, uint64_t maximum) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
    if (value > maximum) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

std::optional<int32_t> ParseProfileInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The sign comes before the hex prefix, so "-$1" is -1.
  if (text.starts_with("0x") || text.starts_with("0X") || text.starts_with("$")) {
    text.remove_prefix(text.front() == '$' ? 1 : 2);
    // Hex spells all 32 bits: "$FFFFFFFF" is -1.
    const std::optional<uint32_t> bits = ParseDigits(text, 16, std::numeric_limits<uint32_t>::max());
    if (!bits) return std::nullopt;
    // Negation wraps modulo 2^32: "-0x10" gives 0xFFFFFFF0, that is -16.
    const uint32_t value = negative ? 0u - *bits : *bits;
    return static_cast<int32_t>(value);
  }
  // Decimal bounds depend on the sign: "-2147483648" parses, but "2147483648" fails.
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  const std::optional<uint32_t> magnitude = ParseDigits(text, 10, limit);
  if (!magnitude) return std::nullopt;
  // For -2147483648, 0u - 2147483648 wraps to 0x80000000, which converts to INT32_MIN without
  // signed overflow.
  return negative ? static_cast<int32_t>(0u - *magnitude) : static_cast<int32_t>(*magnitude);
}

// A file that cannot be read starts with no lines; writes then build it from nothing and
// UpdateFile creates it.
TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName)) {
  if (std::optional<std::vector<std::string>> lines = ReadTextFileLines(FFileName)) FLines = std::move(*lines);
}

// The first matching header wins, and its range ends at the next header of any name, so a second
// section of the same name is never seen.
std::optional<TIniFile::SectionRange> TIniFile::FindSection(std::string_view section) const {
  for (size_t i = 0; i < FLines.size(); ++i) {
    const ParsedLine line = ParseLine(FLines[i]);
    if (line.kind != LineKind::Section || !EqualsIgnoreAsciiCase(line.name, section)) continue;
    size_t end = i + 1;
    while (end < FLines.size() && ParseLine(FLines[end]).kind != LineKind::Section) ++end;
    return SectionRange{i, end};
  }
  return std::nullopt;
}

// Searches only inside the range, and the first matching key wins.
std::optional<size_t> TIniFile::FindKey(const SectionRange& range, std::string_view key, KeyLine* parsed) const {
  for (size_t i = range.header + 1; i < range.end; ++i) {
    const ParsedLine line = ParseLine(FLines[i]);
    if (line.kind != LineKind::Key || !EqualsIgnoreAsciiCase(line.name, key)) continue;
    if (parsed) *parsed = KeyLine{std::string(line.name), std::string(line.value)};
    return i;
  }
  return std::nullopt;
}

bool TIniFile::SectionExists(std::string_view section) const { return FindSection(section).has_value(); }

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  const std::optional<SectionRange> range = FindSection(section);
  return range && FindKey(*range, key, nullptr);
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const {
  const std::optional<SectionRange> range = FindSection(section);
  KeyLine found;
  if (!range || !FindKey(*range, key, &found)) return std::string(defaultValue);
  return found.value;
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const {
  const std::optional<SectionRange> range = FindSection(section);
  KeyLine found;
  if (!range || !FindKey(*range, key, &found)) return defaultValue;
  return ParseProfileInteger(found.value).value_or(defaultValue);
}

// Any nonzero integer is true; a value that is not a number falls back to the default.
bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

// Line breaks in the section, key or value become spaces, so each stays on one line.
void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  const std::string sectionName = OneLine(section);
  const std::string keyName = OneLine(key);
  const std::string text = OneLine(value);

  const std::optional<SectionRange> range = FindSection(sectionName);
  if (!range) {
    // A new section is set off by one blank line, unless the lines are empty or the last line is
    // already blank.
    if (!FLines.empty() && ParseLine(FLines.back()).kind != LineKind::Blank) FLines.emplace_back();
    FLines.push_back("[" + sectionName + "]");
    FLines.push_back(keyName + "=" + text);
    return;
  }
  KeyLine found;
  if (const std::optional<size_t> at = FindKey(*range, keyName, &found)) {
    FLines[*at] = found.name + "=" + text;  // the file's own spelling of the name stays
    return;
  }
  // After the section's last non-blank line, so blank lines before the next section stay there.
  size_t insertAt = range->header + 1;
  for (size_t i = range->header + 1; i < range->end; ++i) {
    if (ParseLine(FLines[i]).kind != LineKind::Blank) insertAt = i + 1;
  }
  FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(insertAt), keyName + "=" + text);
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

std::string TIniFile::Text() const {
  std::string text;
  // A first line that itself starts with U+FEFF (a file that had two byte-order marks) would lose
  // it when the file is read back, as a reader takes those bytes at the start for the mark; one
  // mark in front keeps the line as it is.
  if (!FLines.empty() && FLines.front().starts_with(kByteOrderMark)) text = kByteOrderMark;
  // Every line, the last included, ends with CR LF.
  for (const std::string& line : FLines) {
    text += line;
    text += kLineEnd;
  }
  return text;
}

// The lines in memory stay as they are whether or not the write succeeds.
bool TIniFile::UpdateFile(std::string* error) const { return WriteFileAtomic(FFileName, Text(), error); }

}  // namespace kesh
