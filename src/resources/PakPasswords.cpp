/*
 * Keeps the archive password list: lines of the form path|password, loaded from a text file and
 * saved back in the encoding it was read in, looked up per archive and aligned with the archives
 * found on disk. Synchronisation moves lines for missing archives to the removed-lines file, and
 * gives their passwords back when an archive returns. A failed load blocks later saves, so a file
 * that could not be read is not written over. PasswordCheck opens an archive through the PakFormat
 * reader to rate one password, and Verdicts does this for every line. The list holds lines only
 * after LoadPasswordList or SetLines, and SyncPasswordList ends by saving.
 */
#include "resources/PakPasswords.h"

#include <iterator>
#include <unordered_set>

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/RemovedLines.h"
#include "resources/PakFormat.h"

namespace kesh {
namespace {

constexpr char kFieldSeparator = '|';
constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

std::vector<std::string> SplitPasswordFields(std::string_view line) {
  std::vector<std::string> fields;
  size_t start = 0;
  // Looping while start <= size picks up the piece after the last bar. For "a||b": "a" (0..1), an
  // empty piece at 2 that is skipped, then "b" (3..4); start 5 ends the loop.
  while (start <= line.size()) {
    size_t bar = line.find(kFieldSeparator, start);
    if (bar == std::string_view::npos) bar = line.size();
    if (bar > start) fields.emplace_back(line.substr(start, bar - start));
    start = bar + 1;
  }
  return fields;
}

std::string PasswordLineName(std::string_view line) {
  // Without a bar, find gives npos and substr takes the whole line.
  return std::string(line.substr(0, line.find(kFieldSeparator)));
}

TPakPasswordRow PasswordRowOf(std::string_view line) {
  TPakPasswordRow row;
  // A line without a bar is all name, even when it is empty, and has no password.
  if (line.find(kFieldSeparator) == std::string_view::npos) {
    row.fileName = line;
    return row;
  }
  std::vector<std::string> fields = SplitPasswordFields(line);
  if (!fields.empty()) row.fileName = fields[0];
  if (fields.size() > 1) row.password = fields[1];
  return row;
}

TPakPasswordVerdict PasswordCheck(const std::string& fileName, std::string_view password) {
  // The default password is used as it stands. Any other password is converted from UTF-8 to GBK,
  // because archive passwords are single-byte text.
  std::string text = password.empty() ? std::string(kDefaultPakPassword) : Utf8ToGbk(password);
  if (!FileExists(fileName)) return TPakPasswordVerdict::Unknown;
  std::optional<TPakFile> file = TPakFile::Open(fileName);
  if (!file) return TPakPasswordVerdict::Unknown;
  try {
    // False disables the legacy check-text upgrade, so the check text alone decides the verdict.
    TPakOpenState state = OpenPakArchive(*file, text, false);
    // OpenPakArchive still reads a file without a known signature as generation 0. Such a file is
    // reported as Unknown, not as Wrong.
    if (!state.signature.matched) return TPakPasswordVerdict::Unknown;
    if (state.generation == 3) {
      return state.passwordOK ? TPakPasswordVerdict::Right20130901 : TPakPasswordVerdict::Wrong20130901;
    }
    return state.passwordOK ? TPakPasswordVerdict::Right : TPakPasswordVerdict::Wrong;
  } catch (const std::exception&) {
    return TPakPasswordVerdict::Unknown;  // a read error: the archive cannot be rated
  }
}

TPakPasswordList::TPakPasswordList(std::string fileName) : fileName_(std::move(fileName)) {}

bool TPakPasswordList::LoadPasswordList() {
  if (!FileExists(fileName_)) return false;
  std::string error;
  std::optional<std::string> bytes = ReadFileBytes(fileName_, kMaxWholeFileBytes, &error);
  // On a read failure, lines_ and encoding_ keep their previous values.
  if (!bytes) {
    AddLogLine("读取 " + fileName_ + " 失败: " + error + "; 该文件不会被改写");
    unreadable_ = true;
    return false;
  }
  // Only a successful read clears the flag, and that lifts the block on saving.
  unreadable_ = false;
  TextEncoding encoding = TextEncoding::Utf8;
  std::string text = DecodeTextBytes(*bytes, &encoding);
  lines_ = SplitTextLines(text);
  encoding_ = encoding;
  return true;
}

bool TPakPasswordList::SavePasswordList() {
  // The block applies only while the file exists, so a missing file can still be created.
  if (unreadable_ && FileExists(fileName_)) {
    AddLogLine("不保存 " + fileName_ + ": 启动时无法读取该文件, 保持不变");
    return false;
  }
  std::string text;
  for (const std::string& line : lines_) {
    text += line;
    text += kLineEnd;
  }
  std::string error;
  if (!WriteFileAtomic(fileName_, EncodeTextBytes(text, encoding_), &error)) {
    AddLogLine("保存 " + fileName_ + " 失败: " + error);
    return false;
  }
  return true;
}

// The first line whose name matches (ASCII case ignored) decides. If that line has no password
// field, the loop breaks and the default is returned, even when a later line for the same archive
// has a password.
std::string TPakPasswordList::LookupPassword(std::string_view fileName) const {
  for (const std::string& line : lines_) {
    if (line.size() < fileName.size()) continue;
    if (!EqualsIgnoreAsciiCase(std::string_view(line).substr(0, fileName.size()), fileName)) continue;
    // The name must end where the line's name ends: a line for "a.pak.old" is not a line for "a.pak".
    if (line.size() > fileName.size() && line[fileName.size()] != kFieldSeparator) continue;
    std::vector<std::string> fields = SplitPasswordFields(line);
    if (fields.size() > 1 && !fields[1].empty()) return fields[1];
    break;
  }
  return std::string(kDefaultPakPassword);
}

std::string TPakPasswordList::RemovedFileName() const { return RemovedLinesFileName(fileName_); }

namespace {

// The archive's path below the client folder, as a removed line's path must end: "/" + it.
std::string RelativeSuffix(const std::string& archive, const std::string& clientFolder) {
  // Example: with clientFolder "/c/" and archive "/c/Data/a.pak", the result is "/Data/a.pak". For
  // an archive outside the folder, only its last path component is used, such as "/a.pak".
  if (!clientFolder.empty() && archive.size() > clientFolder.size() &&
      EqualsIgnoreAsciiCase(std::string_view(archive).substr(0, clientFolder.size()), clientFolder)) {
    return "/" + archive.substr(clientFolder.size());
  }
  size_t slash = archive.find_last_of('/');
  return slash == std::string::npos ? "/" + archive : archive.substr(slash);
}

bool EndsWithIgnoreAsciiCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && EqualsIgnoreAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

TPakSyncSave TPakPasswordList::SyncPasswordList(const std::vector<std::string>& archiveNames,
                                                const std::string& clientFolder) {
  bool result = false;
  std::unordered_set<std::string> archives;
  // Archive names are compared in ASCII lower case, both here and in the named set.
  for (const std::string& name : archiveNames) archives.insert(ToLowerAscii(name));

  std::vector<std::string> kept;
  std::vector<std::string> dropped;
  std::unordered_set<std::string> named;
  kept.reserve(lines_.size());
  for (std::string& line : lines_) {
    std::string name = ToLowerAscii(PasswordLineName(line));
    if (archives.count(name) == 0) {
      dropped.push_back(std::move(line));
      continue;
    }
    // Every kept line makes the list worth saving. Several lines for the same archive are all
    // kept.
    result = true;
    named.insert(std::move(name));
    kept.push_back(std::move(line));
  }

  // Lines that are dropped for good are kept in the removed-lines file first; the candidates for
  // restoring a password are that file's lines and this round's, newest last.
  const std::string removedFile = RemovedFileName();
  // The file is read before this round's dropped lines are appended, so the search below sees the
  // older lines first and this round's last.
  std::vector<std::string> removed = ReadRemovedLines(removedFile);
  // With no archive listed nothing is saved, so Pak.txt itself still holds the dropped lines.
  if (!dropped.empty() && !archives.empty()) {
    removed.insert(removed.end(), dropped.begin(), dropped.end());
    std::string error;
    if (AppendRemovedLines(removedFile, dropped, &error)) {
      AddLogLine(fileName_ + ": " + std::to_string(dropped.size()) + " 行已移至 " + removedFile);
    } else {
      AddLogLine("保存 " + removedFile + " 失败: " + error + "; 这些行保留在列表中");
      // If the append fails, the dropped lines go back at the end of the list, so no password is
      // lost.
      kept.insert(kept.end(), std::make_move_iterator(dropped.begin()), std::make_move_iterator(dropped.end()));
    }
  }
  lines_ = std::move(kept);

  for (const std::string& name : archiveNames) {
    // A failed insert means the archive already has a line, or appears twice in archiveNames.
    if (!named.insert(ToLowerAscii(name)).second) continue;
    std::string line = name;
    const std::string suffix = RelativeSuffix(name, clientFolder);
    // Searching from the back takes the newest removed line that has a password and whose name
    // ends with the suffix.
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
      std::vector<std::string> fields = SplitPasswordFields(*it);
      if (fields.size() < 2 || !EndsWithIgnoreAsciiCase(PasswordLineName(*it), suffix)) continue;
      line += kFieldSeparator + fields[1];
      AddLogLine("已从 " + removedFile + " 恢复 " + name + " 的密码");
      break;
    }
    lines_.push_back(std::move(line));
    result = true;
  }
  // result is false only when archiveNames is empty. In that case lines_ was emptied in memory,
  // but the file is not written.
  if (!result) return TPakSyncSave::NotNeeded;
  return SavePasswordList() ? TPakSyncSave::Saved : TPakSyncSave::Failed;
}

std::vector<std::pair<TPakPasswordRow, TPakPasswordVerdict>> TPakPasswordList::Verdicts() const {
  std::vector<std::pair<TPakPasswordRow, TPakPasswordVerdict>> rows;
  rows.reserve(lines_.size());
  for (const std::string& line : lines_) {
    TPakPasswordRow row = PasswordRowOf(line);
    // Each row opens its archive from disk, so the cost grows with the number of lines.
    TPakPasswordVerdict verdict = PasswordCheck(row.fileName, row.password);
    rows.emplace_back(std::move(row), verdict);
  }
  return rows;
}

}  // namespace kesh
