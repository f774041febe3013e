/*
 * Tests the archive password list: how "path|password" lines are split and looked up, how Pak.txt
 * is loaded and saved in the encoding it was read in, how a sync against the archives present
 * moves stale lines to Pak.removed.txt and restores passwords from it, and how each line is rated
 * against its archive. The fixture gives each file test a temporary folder and a list bound to
 * Pak.txt there, and drains pending log lines first so each test reads only its own log. Paths
 * match with ASCII case ignored, and "vostrinel" is the answer whenever no line gives a password.
 */
#include "resources/PakPasswords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/RemovedLines.h"
#include "resources/PakTestArchives.h"
#include "support/TempDir.h"

namespace kesh {
namespace {

using namespace test;

// Traced from the cases: empty fields are skipped, so "two.pak||secret" yields "secret"; a bare
// line or one ending in '|' yields the default; the first matching line wins ("one", not "two");
// the whole path must match, so "a.pak" does not take the line of "a.pak.old"; a third field is
// ignored.
TEST(PakPasswordList, LookupTakesTheSecondFieldOfTheFirstLineNamingTheArchive) {
  TPakPasswordList list;
  list.SetLines({
      "/c/Data/bare.pak",
      "/c/Data/bar.pak|",
      "/c/Data/two.pak||secret",
      "/C/DATA/Case.PAK|upper",
      "/c/Data/first.pak|one",
      "/c/Data/first.pak|two",
      "/c/Data/a.pak.old|stale",
      "/c/Data/gbk.pak|密码|ignored",
  });
  struct Case {
    std::string name;
    std::string password;
  };
  const Case cases[] = {
      {"/c/Data/bare.pak", "vostrinel"},      {"/c/Data/bar.pak", "vostrinel"},
      {"/c/Data/two.pak", "secret"},          {"/c/data/case.pak", "upper"},
      {"/c/Data/first.pak", "one"},           {"/c/Data/a.pak", "vostrinel"},  // another archive's line
      {"/c/Data/gbk.pak", "密码"},            {"/c/Data/none.pak", "vostrinel"},
      {"/c/Data/Ä.pak", "vostrinel"},
  };
  // Streaming the name identifies which case failed.
  for (const Case& c : cases) EXPECT_EQ(list.LookupPassword(c.name), c.password) << c.name;
  // A list with no lines still answers, with the default.
  EXPECT_EQ(TPakPasswordList().LookupPassword("/x.pak"), "vostrinel");
}

TEST(PakPasswordList, RowsAndFieldsAsTheWindowShowsThem) {
  // "a||b|" gives {"a","b"}: empty fields are dropped, so field positions count only non-empty
  // fields.
  EXPECT_EQ(SplitPasswordFields("a||b|"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(SplitPasswordFields(""), std::vector<std::string>{});
  EXPECT_EQ(PasswordLineName("/a.pak|pw|x"), "/a.pak");
  EXPECT_EQ(PasswordLineName("/a.pak"), "/a.pak");
  // A bare line gives an empty password in its row, unlike LookupPassword, which substitutes the
  // default.
  TPakPasswordRow bare = PasswordRowOf("/a.pak");
  EXPECT_EQ(bare.fileName, "/a.pak");
  EXPECT_EQ(bare.password, "");
  TPakPasswordRow full = PasswordRowOf("/a.pak||pw");
  EXPECT_EQ(full.fileName, "/a.pak");
  EXPECT_EQ(full.password, "pw");
}

class PakPasswordFileTest : public ::testing::Test {
 protected:
  // Draining the log here means a later TakeLogLines sees only lines this test produced.
  void SetUp() override { TakeLogLines(); }
  TempDir dir;
  // The list is bound to a file that does not exist until a test writes it.
  TPakPasswordList list{dir.File("Pak.txt")};
};

// Pak.txt comes back byte for byte in the encoding it was read in, with CR LF line ends.
TEST_F(PakPasswordFileTest, LoadAndSaveKeepTheFileEncoding) {
  struct Case {
    std::string label;
    std::string bytes;
    TextEncoding encoding;
  };
  const std::string utf8 = "/c/Data/a.pak|密码\r\n/c/Data/b.pak\r\n";
  const Case cases[] = {
      {"GBK", Utf8ToGbk(utf8), TextEncoding::Gbk},
      {"UTF-8", utf8, TextEncoding::Utf8},
      {"UTF-8 with mark", "\xEF\xBB\xBF" + utf8, TextEncoding::Utf8Bom},
      {"UTF-16LE", EncodeTextBytes(utf8, TextEncoding::Utf16Le), TextEncoding::Utf16Le},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dir.Write("Pak.txt", c.bytes);
    ASSERT_TRUE(list.LoadPasswordList());
    EXPECT_EQ(list.Encoding(), c.encoding);
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"/c/Data/a.pak|密码", "/c/Data/b.pak"}));
    EXPECT_EQ(list.LookupPassword("/c/Data/a.pak"), "密码");
    // Emptying the file before saving shows the saved bytes come from the list and its remembered
    // encoding, not from the old file.
    dir.Write("Pak.txt", "");
    ASSERT_TRUE(list.SavePasswordList());
    EXPECT_EQ(dir.Read("Pak.txt"), c.bytes);
  }
  // Lines without an end on the last line and LF-only files load the same.
  dir.Write("Pak.txt", "/x.pak|1\n/y.pak|2");
  ASSERT_TRUE(list.LoadPasswordList());
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"/x.pak|1", "/y.pak|2"}));
}

TEST_F(PakPasswordFileTest, MissingFileKeepsTheListAndANewFileIsUtf8) {
  list.SetLines({"/kept.pak|k"});
  // Loading a missing file fails and leaves the lines set earlier untouched.
  EXPECT_FALSE(list.LoadPasswordList());
  EXPECT_EQ(list.Lines(), std::vector<std::string>{"/kept.pak|k"});
  list.SetLines({"/new.pak|新"});
  ASSERT_TRUE(list.SavePasswordList());
  // With nothing ever loaded, the save writes UTF-8 without a mark and ends lines with CR LF.
  EXPECT_EQ(dir.Read("Pak.txt"), "/new.pak|新\r\n");
}

TEST_F(PakPasswordFileTest, SaveFailureIsLoggedAndLeavesNoFile) {
  TPakPasswordList broken(dir.File("no/such/folder/Pak.txt"));
  broken.SetLines({"/a.pak|x"});
  // The folder does not exist, so the save fails, one log line names the file, and no folder is
  // created.
  EXPECT_FALSE(broken.SavePasswordList());
  std::vector<std::string> log = TakeLogLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("Pak.txt"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.File("no")));
}

TEST_F(PakPasswordFileTest, SyncDropsStaleLinesAppendsNewArchivesAndSaves) {
  // Besides the stale Old.pak, two lines name keep.pak in different case and a blank line sits
  // between them.
  dir.Write("Pak.txt", "/c/Data/Old.pak|o\r\n/C/DATA/KEEP.PAK|k\r\n\r\n/c/Data/keep.pak|second\r\n");
  ASSERT_TRUE(list.LoadPasswordList());
  // Both keep.pak lines survive in order, Old.pak and the blank line are dropped, and new.pak and
  // NEW.pak count as one archive, so only one line is appended.
  EXPECT_EQ(list.SyncPasswordList({"/c/Data/keep.pak", "/c/Data/new.pak", "/c/Data/NEW.pak"}, "/c/"),
            TPakSyncSave::Saved);
  const std::vector<std::string> expected = {"/C/DATA/KEEP.PAK|k", "/c/Data/keep.pak|second", "/c/Data/new.pak"};
  EXPECT_EQ(list.Lines(), expected);
  EXPECT_EQ(dir.Read("Pak.txt"), "/C/DATA/KEEP.PAK|k\r\n/c/Data/keep.pak|second\r\n/c/Data/new.pak\r\n");
  // The first of the two keep.pak lines wins, so "k" rather than "second".
  EXPECT_EQ(list.LookupPassword("/c/Data/keep.pak"), "k");

  // The dropped lines (the blank one too) were kept, with the date, before the file was rewritten.
  EXPECT_EQ(ReadRemovedLines(dir.File("Pak.removed.txt")), (std::vector<std::string>{"/c/Data/Old.pak|o", ""}));
  // Each stored line starts with a date and time and a tab before the dropped text.
  EXPECT_TRUE(std::regex_match(SplitTextLines(dir.Read("Pak.removed.txt"))[0],
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\t/c/Data/Old\.pak\|o)")));

  // No archive at all: stale lines leave the list in memory only; the file keeps them.
  EXPECT_EQ(list.SyncPasswordList({}, "/c/"), TPakSyncSave::NotNeeded);
  EXPECT_TRUE(list.Lines().empty());
  EXPECT_EQ(dir.Read("Pak.txt"), "/C/DATA/KEEP.PAK|k\r\n/c/Data/keep.pak|second\r\n/c/Data/new.pak\r\n");
  EXPECT_EQ(ReadRemovedLines(dir.File("Pak.removed.txt")).size(), 2u);
}

// An archive that comes back, or a client folder that moved, takes the password of the newest
// removed line whose path ends with its path below the client folder; a bare line gives nothing.
TEST_F(PakPasswordFileTest, SyncRestoresPasswordsOfRemovedLines) {
  dir.Write("Pak.removed.txt",
            "2026-01-01 00:00:00\t/old/Resources/Data/a.pak|first\r\n"
            "2026-01-02 00:00:00\t/older/resources/data/A.PAK|newest\r\n"
            "2026-01-03 00:00:00\t/old/Resources/Data/b.pak\r\n"
            "2026-01-03 00:00:00\t/old/x/Resources/Data2/c.pak|other-folder\r\n");
  // No line here lies below "/new/", so both are dropped, yet their passwords can still be
  // restored in the same sync.
  dir.Write("Pak.txt", "/typo/ZaverUI.Pak|z\r\n/typo/Resources/Data/d.pak|dd\r\n");
  ASSERT_TRUE(list.LoadPasswordList());
  const std::string folder = "/new/";
  // Traced: a.pak's path below the folder, "Resources/Data/a.pak", ends both of the first two
  // removed lines (case ignored), and the later-dated one gives "newest"; b.pak matches only a
  // bare line, so it stays bare; c.pak's "Data/c.pak" does not end "Data2/c.pak"; ZaverUI.Pak and
  // D.pak take "z" and "dd" from the lines this sync just dropped.
  EXPECT_EQ(list.SyncPasswordList({"/new/ZaverUI.Pak", "/new/Resources/Data/a.pak", "/new/Resources/Data/b.pak",
                                   "/new/Resources/Data/D.pak", "/new/Data/c.pak"},
                                  folder),
            TPakSyncSave::Saved);
  const std::vector<std::string> expected = {"/new/ZaverUI.Pak|z", "/new/Resources/Data/a.pak|newest",
                                             "/new/Resources/Data/b.pak", "/new/Resources/Data/D.pak|dd",
                                             "/new/Data/c.pak"};
  EXPECT_EQ(list.Lines(), expected);
  std::vector<std::string> removed = ReadRemovedLines(dir.File("Pak.removed.txt"));
  ASSERT_EQ(removed.size(), 6u);
  EXPECT_EQ(removed[4], "/typo/ZaverUI.Pak|z");
  EXPECT_EQ(removed[5], "/typo/Resources/Data/d.pak|dd");
  std::vector<std::string> log = TakeLogLines();
  // Three passwords were restored (z, newest, dd), each logged once, and the two moved lines are
  // reported in one line.
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& line) { return line.find("恢复") != std::string::npos; }), 3);
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& line) { return line.find("2 行已移至") != std::string::npos; }), 1);
}

// A Pak.txt that exists but cannot be read is never written over: not by a sync, not by a save.
// (A file past the read limit cannot be read by anyone, root included; a sparse one costs nothing.)
TEST_F(PakPasswordFileTest, AnUnreadableFileIsNeverOverwritten) {
  const std::string text = "/c/a.pak|secret\r\n";
  dir.Write("Pak.txt", text);
  // Growing the file one byte past kMaxWholeFileBytes makes it unreadable while its first bytes
  // stay the same.
  std::filesystem::resize_file(dir.File("Pak.txt"), kMaxWholeFileBytes + 1);
  EXPECT_FALSE(list.LoadPasswordList());
  // The sync still rebuilds the list in memory with both archives but reports Failed instead of
  // writing.
  EXPECT_EQ(list.SyncPasswordList({"/c/ZaverUI.Pak", "/c/a.pak"}, "/c/"), TPakSyncSave::Failed);
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"/c/ZaverUI.Pak", "/c/a.pak"}));
  EXPECT_FALSE(list.SavePasswordList());
  // An unchanged size shows neither the sync nor the save wrote the file.
  EXPECT_EQ(std::filesystem::file_size(dir.File("Pak.txt")), kMaxWholeFileBytes + 1);
  EXPECT_EQ(dir.Read("Pak.txt").substr(0, text.size()), text);
  // Once it can be read again, it is written as usual.
  std::filesystem::resize_file(dir.File("Pak.txt"), text.size());
  ASSERT_TRUE(list.LoadPasswordList());
  EXPECT_EQ(list.SyncPasswordList({"/c/a.pak"}, "/c/"), TPakSyncSave::Saved);
}

TEST_F(PakPasswordFileTest, VerdictsRateEachArchiveWithoutKeepingIt) {
  // One archive per generation 0 to 3, all sealed with "pw".
  for (int generation = 0; generation <= 3; ++generation) {
    dir.Write("g" + std::to_string(generation) + ".pak", AsText(WriteArchive(generation, "pw")));
  }
  TPakWriteOptions legacy;
  legacy.generation = 0;
  legacy.password = "vostrinel";
  // A generation-0 archive without a check text is rated Wrong even with the default password.
  legacy.legacyNoCheckText = true;
  dir.Write("legacy.pak", AsText(BuildPakArchive(legacy, StandardEntries())));
  std::vector<uint8_t> unknown = WriteArchive(2, "pw");
  // Overwriting byte 3 damages the signature, so the archive's generation cannot be known.
  unknown[3] = '?';
  dir.Write("unknown.pak", AsText(unknown));
  // Three bytes are shorter than any header.
  dir.Write("short.pak", "R8T");

  struct Case {
    std::string line;
    TPakPasswordVerdict verdict;
  };
  const Case cases[] = {
      {dir.File("g0.pak") + "|pw", TPakPasswordVerdict::Right},
      {dir.File("g1.pak") + "|pw", TPakPasswordVerdict::Right},
      {dir.File("g2.pak") + "|nope", TPakPasswordVerdict::Wrong},
      {dir.File("g2.pak"), TPakPasswordVerdict::Wrong},  // the default password
      {dir.File("g3.pak") + "|pw", TPakPasswordVerdict::Right20130901},
      {dir.File("g3.pak") + "|PW", TPakPasswordVerdict::Wrong20130901},
      {dir.File("legacy.pak"), TPakPasswordVerdict::Wrong},  // the window skips the upgrade
      {dir.File("unknown.pak") + "|pw", TPakPasswordVerdict::Unknown},
      {dir.File("short.pak") + "|pw", TPakPasswordVerdict::Unknown},
      {dir.File("missing.pak") + "|pw", TPakPasswordVerdict::Unknown},
      {dir.path().string() + "|pw", TPakPasswordVerdict::Unknown},  // a folder
  };
  std::vector<std::string> lines;
  for (const Case& c : cases) lines.push_back(c.line);
  list.SetLines(lines);
  // One pair per line, in order: the parsed row and its verdict; the row keeps the password as
  // written, empty for the bare g2 line even though the check used the default.
  auto rows = list.Verdicts();
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].second, cases[i].verdict) << cases[i].line;
  EXPECT_EQ(rows[0].first.password, "pw");
  EXPECT_EQ(rows[3].first.password, "");
}

}  // namespace
}  // namespace kesh
