#include "admin/IPaddrFilter.h"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/RemovedLines.h"

namespace kesh {
namespace {

constexpr int kAddressFields = 4;
constexpr uint32_t kMaxFieldValue = 255;  // one byte of an IPv4 address
constexpr const char* kLineEnd = "\r\n";  // every line of the file, the last one too
constexpr size_t kMaxCanonicalFieldDigits = 3;  // "255"

int DigitValue(char c, uint32_t base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value >= 0 && static_cast<uint32_t>(value) < base ? value : -1;
}

// The whole field as one integer in 0..255: leading spaces, one sign, then decimal digits or a
// hexadecimal prefix ("$", "x", "0x") with hexadecimal digits, and nothing after them.
bool IsAddressField(std::string_view field) {
  size_t i = 0;
  const size_t n = field.size();
  while (i < n && field[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (field[i] == '+' || field[i] == '-')) {
    negative = field[i] == '-';
    ++i;
  }
  uint32_t base = 10;
  if (i < n && (field[i] == '$' || field[i] == 'x' || field[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < n && field[i] == '0' && (field[i + 1] == 'x' || field[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == n) return false;  // no digits at all
  uint32_t value = 0;
  for (; i < n; ++i) {
    const int digit = DigitValue(field[i], base);
    if (digit < 0) return false;
    value = value * base + static_cast<uint32_t>(digit);
    if (value > kMaxFieldValue) return false;  // checked per digit, so the value cannot overflow
  }
  return !negative || value == 0;
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Without the blanks and control characters at both ends.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool ListHolds(THashList& list, const std::string& address) {
  std::lock_guard<THashList> guard(list);
  return list.Exists(address);
}

void AddUnique(THashList& list, const std::string& address) {
  if (!IsIPaddr(address)) return;
  std::lock_guard<THashList> guard(list);
  if (!list.Exists(address)) list.Add(address, nullptr);
}

void RemoveOne(THashList& list, const std::string& address) {
  std::lock_guard<THashList> guard(list);
  list.Remove(address);
}

}  // namespace

bool IsIPaddr(std::string_view text) {
  if (text.empty()) return false;
  std::string_view rest = text;
  for (int field = 1; field < kAddressFields; ++field) {
    const size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return false;  // the field before the missing dot is empty
    if (!IsAddressField(rest.substr(0, dot))) return false;
    rest.remove_prefix(dot + 1);
  }
  return IsAddressField(rest);  // everything after the third dot, further dots included
}

bool IsCanonicalIPaddr(std::string_view text) {
  int fields = 0;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    std::string_view field = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (field.empty() || field.size() > kMaxCanonicalFieldDigits) return false;
    if (field.size() > 1 && field[0] == '0') return false;
    uint32_t value = 0;
    for (char c : field) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > kMaxFieldValue) return false;
    ++fields;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return fields == kAddressFields;
}

TIPaddrFilter::TIPaddrFilter(THashList& blockIPList, THashList& tempBlockIPList, const std::string& programFolder)
    : m_BlockIPList(blockIPList),
      m_TempBlockIPList(tempBlockIPList),
      m_sFileName(IncludeTrailingSlash(programFolder) + kBlockIPListFileName) {}

bool TIPaddrFilter::IsBlockedIPaddr(const std::string& address) {
  // The temporary list's lock is released before the permanent list's is taken.
  if (ListHolds(m_TempBlockIPList, address)) return true;
  return ListHolds(m_BlockIPList, address);
}

void TIPaddrFilter::AddTempBlockIPaddr(const std::string& address) { AddUnique(m_TempBlockIPList, address); }

void TIPaddrFilter::AddBlockIPaddr(const std::string& address) { AddUnique(m_BlockIPList, address); }

void TIPaddrFilter::DelTempBlockIPaddr(const std::string& address) { RemoveOne(m_TempBlockIPList, address); }

void TIPaddrFilter::DelBlockIPaddr(const std::string& address) { RemoveOne(m_BlockIPList, address); }

void TIPaddrFilter::LoadBlockIPList() {
  AddLogLine("正在加载IP过滤配置信息...");
  if (FileExists(m_sFileName)) {
    // Read before touching the list: an unreadable file must not leave an empty list behind
    // for the next save to write over the stored addresses.
    std::string error;
    std::optional<std::vector<std::string>> lines = ReadTextFileLines(m_sFileName, &error);
    if (!lines) {
      m_boLoaded = false;  // the file may hold what the list does not: no save may replace it
      throw std::runtime_error(error);
    }
    std::vector<std::string> skipped;
    {
      std::lock_guard<THashList> guard(m_BlockIPList);
      m_BlockIPList.Clear();
      for (size_t i = 0; i < lines->size(); ++i) {
        const std::string& line = (*lines)[i];
        const std::string_view address = TrimBlanks(line);
        // Duplicates are kept: a repeated line is a repeated entry, and the next save keeps it.
        if (IsIPaddr(address)) {
          m_BlockIPList.Add(address, nullptr);
        } else if (!address.empty()) {
          // The saved file holds addresses only; the line goes to the removed-lines file then.
          AddLogLine("警告: " + std::string(kBlockIPListFileName) + " 第" + std::to_string(i + 1) +
                     "行不是IP地址, 已跳过: " + line);
          skipped.push_back(line);
        }
      }
    }
    m_SkippedLines = std::move(skipped);
  }
  m_boLoaded = true;
  AddLogLine("IP过滤配置信息加载完成...");
}

bool TIPaddrFilter::SaveBlockIPList() {
  if (!m_boLoaded && FileExists(m_sFileName)) {
    AddLogLine("未加载 " + m_sFileName + ", 不保存 (文件保持不变)");
    return false;
  }
  std::string error;
  if (!m_SkippedLines.empty()) {
    const std::string removedFile = RemovedLinesFileName(m_sFileName);
    if (!AppendRemovedLines(removedFile, m_SkippedLines, &error)) {
      AddLogLine("保存 " + removedFile + " 失败: " + error + "; " + m_sFileName + " 保持不变");
      return false;
    }
    AddLogLine(m_sFileName + ": " + std::to_string(m_SkippedLines.size()) + " 行已移至 " + removedFile);
    m_SkippedLines.clear();
  }
  std::string text;
  {
    std::lock_guard<THashList> guard(m_BlockIPList);
    for (THashItem* item = m_BlockIPList.First(); item != nullptr; item = m_BlockIPList.Next(item)) {
      if (item->Key().empty()) continue;
      text += item->Key();
      text += kLineEnd;
    }
  }
  if (!WriteFileAtomic(m_sFileName, EncodeTextBytes(text, TextEncoding::Gbk), &error)) {
    AddLogLine("保存 " + m_sFileName + " 失败: " + error);
    return false;
  }
  m_boLoaded = true;  // the file holds the list now
  return true;
}

}  // namespace kesh
