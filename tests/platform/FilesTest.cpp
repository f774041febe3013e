/*
 * Exercises the POSIX file helpers: listing a folder with kinds, finding a child folder by
 * ASCII-case-insensitive name, existence tests, splitting and decoding text files, size-limited
 * reads, atomic replacement, the program folder, ASCII case helpers, trailing slashes and raising
 * the open-files limit. Each test builds its files in a fresh TempDir, calls the helper under test
 * and compares the result with what std::filesystem sees. The atomic-write tests also list the
 * folder afterwards, because a finished or failed write must leave no temporary file beside its
 * target.
 */
#include "platform/Files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>

#include "support/TempDir.h"

namespace kesh {
namespace {

namespace fs = std::filesystem;

// Sorting makes the result independent of the order directory_iterator yields entries, so a whole
// folder can be compared with a fixed list; a temporary file left by a write shows up here as an
// extra name.
std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Files, ListFolderGivesNamesAndKinds) {
  test::TempDir dir;
  dir.Write("Data/a.wzl", "x");
  dir.Write("Data/Sub/b.wzx", "y");
  fs::create_directory(dir.path() / "Data/Empty");
  // The expected map shows that a symbolic link to a folder is reported as a folder.
  fs::create_directory_symlink(dir.path() / "Data/Sub", dir.path() / "Data/LinkToSub");

  std::map<std::string, bool> seen;
  // Collecting into a map keyed by name makes the comparison independent of listing order.
  for (const FolderEntry& entry : ListFolder(dir.File("Data"))) seen[entry.name] = entry.isFolder;
  const std::map<std::string, bool> expected = {
      {"a.wzl", false}, {"Sub", true}, {"Empty", true}, {"LinkToSub", true}};
  EXPECT_EQ(seen, expected);

  std::string error;
  // A folder that cannot be listed gives an empty list and an error text naming the path.
  EXPECT_TRUE(ListFolder(dir.File("missing"), &error).empty());
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

TEST(Files, FindChildFolderIgnoresAsciiCaseAndPrefersTheExactName) {
  test::TempDir dir;
  // home/wav is a plain file, so asking for Wav must not match it even though the names fold
  // alike.
  dir.Write("home/wav", "a file, not a folder");
  for (const char* name : {"data", "DATA", "Data", "mAP", "Ärger"}) fs::create_directory(dir.path() / "home" / name);

  const std::string home = dir.File("home");
  // data, DATA and Data all fold alike; an exact match wins over the others.
  EXPECT_EQ(FindChildFolder(home, "Data"), "Data");
  EXPECT_EQ(FindChildFolder(home, "DATA"), "DATA");
  // With no exact match, the folded match is returned in its spelling on disk.
  EXPECT_EQ(FindChildFolder(home, "Map"), "mAP");
  EXPECT_EQ(FindChildFolder(home, "Wav"), std::nullopt);
  EXPECT_EQ(FindChildFolder(home, "ärger"), std::nullopt);  // only ASCII letters fold
  EXPECT_EQ(FindChildFolder(home, "Ärger"), "Ärger");
  EXPECT_EQ(FindChildFolder(dir.File("nowhere"), "Data"), std::nullopt);
}

TEST(Files, ExistenceTests) {
  test::TempDir dir;
  dir.Write("f.txt", "");
  EXPECT_TRUE(FileExists(dir.File("f.txt")));
  EXPECT_FALSE(FolderExists(dir.File("f.txt")));
  EXPECT_TRUE(FolderExists(dir.path().string()));
  EXPECT_FALSE(FileExists(dir.path().string()));
  EXPECT_FALSE(FileExists(dir.File("none")));
  EXPECT_FALSE(FolderExists(dir.File("none")));
}

TEST(Files, TextLinesSplitAtEveryLineEndAndDecode) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  // CR LF, a lone LF and a lone CR each end a line, a final line end adds no empty line, a lone CR
  // LF is one empty line and an empty file gives no lines; a UTF-8 byte-order mark is dropped, and
  // GBK and UTF-16 little-endian text with its mark are decoded before splitting.
  const Case cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},  // LF then CR is two line ends
      {"\r\n", {""}},
      {"", {}},
      {"\xEF\xBB\xBFx=1\r\ny=2", {"x=1", "y=2"}},
      {"1.2.3.4|\xCE\xA2\xB6\xCB\r\n", {"1.2.3.4|微端"}},  // GBK file
      {std::string("\xFF\xFE" "a\0\r\0\n\0b\0", 10), {"a", "b"}},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    // The same file is rewritten for every case, so each read sees only that case's bytes.
    dir.Write("t.txt", c.bytes);
    EXPECT_EQ(ReadTextFileLines(dir.File("t.txt")), c.lines) << testing::PrintToString(c.bytes);
  }
  std::string error;
  // A missing file gives nullopt rather than an empty list, and fills the error text.
  EXPECT_EQ(ReadTextFileLines(dir.File("none.txt"), &error), std::nullopt);
  EXPECT_FALSE(error.empty());
}

TEST(Files, ReadFileBytesRefusesFilesOverTheLimit) {
  test::TempDir dir;
  // The content ends in a NUL byte, so the comparison also shows the file is read whole and not
  // cut at the first zero.
  dir.Write("f.bin", std::string("0123456789\0", 11));
  EXPECT_EQ(ReadFileBytes(dir.File("f.bin"), 11), std::string("0123456789\0", 11));
  std::string error;
  // The 11-byte file passes a limit of 11 but not 10, so the limit is the largest size still
  // allowed.
  EXPECT_EQ(ReadFileBytes(dir.File("f.bin"), 10, &error), std::nullopt);
  EXPECT_NE(error.find("larger than 10 bytes"), std::string::npos) << error;
  // A folder cannot be read as a file.
  EXPECT_EQ(ReadFileBytes(dir.path().string()), std::nullopt);
}

TEST(Files, AtomicWriteReplacesAndKeepsModeAndLinks) {
  test::TempDir dir;
  std::string error;
  ASSERT_TRUE(WriteFileAtomic(dir.File("Config.ini"), "first", &error)) << error;
  EXPECT_EQ(dir.Read("Config.ini"), "first");

  // The next write must keep this mode 0640 on the replaced file.
  fs::permissions(dir.path() / "Config.ini", fs::perms(0640));
  ASSERT_TRUE(WriteFileAtomic(dir.File("Config.ini"), "second", &error)) << error;
  EXPECT_EQ(dir.Read("Config.ini"), "second");
  EXPECT_EQ(fs::status(dir.path() / "Config.ini").permissions(), fs::perms(0640));

  // Linked.ini is a relative link; writing through it must change Config.ini and leave the link
  // itself in place.
  fs::create_symlink("Config.ini", dir.path() / "Linked.ini");
  ASSERT_TRUE(WriteFileAtomic(dir.File("Linked.ini"), "third", &error)) << error;
  EXPECT_TRUE(fs::is_symlink(dir.path() / "Linked.ini"));
  EXPECT_EQ(dir.Read("Config.ini"), "third");

  // Empty content still creates the file.
  ASSERT_TRUE(WriteFileAtomic(dir.File("Empty.txt"), "", &error)) << error;
  EXPECT_TRUE(FileExists(dir.File("Empty.txt")));
  EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"Config.ini", "Empty.txt", "Linked.ini"}));
}

TEST(Files, AtomicWriteThatCannotStartReportsWhy) {
  // Failures that hold for root too: a folder that is really a file, a target that is a folder.
  test::TempDir dir;
  dir.Write("NotAFolder", "plain file");
  std::string error;
  // The parent path is a plain file, so not even the temporary can be made; the error names the
  // target and carries the system's ENOTDIR text.
  EXPECT_FALSE(WriteFileAtomic(dir.File("NotAFolder/Config.ini"), "x", &error));
  EXPECT_NE(error.find("NotAFolder/Config.ini"), std::string::npos) << error;
  EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
  EXPECT_EQ(dir.Read("NotAFolder"), "plain file");

  // Target.ini is a folder with a file in it, so the final rename onto it fails and the folder's
  // content must stay.
  dir.Write("Target.ini/inside", "kept");
  error.clear();
  EXPECT_FALSE(WriteFileAtomic(dir.File("Target.ini"), "x", &error));
  EXPECT_NE(error.find("rename"), std::string::npos) << error;
  EXPECT_EQ(dir.Read("Target.ini/inside"), "kept");
  EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"NotAFolder", "Target.ini"}));  // no temporary left
}

TEST(Files, AtomicWriteFailingMidwayLeavesTheOldFileWhole) {
  // A file-size limit makes the write itself fail after the temporary file exists, even for root.
  test::TempDir dir;
  dir.Write("BlockIPList.txt", "1.2.3.4\r\n");
  const std::string bigger(4096, 'x');

  // The current file-size limit is saved so it can be restored right after the write.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // 100 bytes leaves the 9-byte file alone but stops the 4096-byte content partway.
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  const bool written = WriteFileAtomic(dir.File("BlockIPList.txt"), bigger, &error);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(written);
  EXPECT_NE(error.find("BlockIPList.txt"), std::string::npos) << error;
  EXPECT_NE(error.find("too large"), std::string::npos) << error;  // EFBIG's text
  // The old content is whole and the half-written temporary is gone.
  EXPECT_EQ(dir.Read("BlockIPList.txt"), "1.2.3.4\r\n");
  EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"BlockIPList.txt"}));
}

TEST(Files, ProgramFolderHoldsThisTest) {
  const std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  // test_platform is the name this test binary is expected to have, so ProgramFolder must be the
  // folder holding the running executable, ending in '/'.
  EXPECT_TRUE(FileExists(folder + "test_platform"));
}

TEST(Files, AsciiCaseHelpersLeaveOtherBytesAlone) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // Only A to Z and a to z fold: non-ASCII letters, multibyte characters and the characters just
  // outside the letter ranges are compared byte for byte, and different lengths never match.
  const Case cases[] = {
      {"Data\\Map.WZL", "data\\map.wzl", true},
      {"abc", "abd", false},
      {"abc", "abcd", false},
      {"", "", true},
      {"Ä", "ä", false},
      {"\xCE\xA2" "A", "\xCE\xA2" "a", true},
      {"@[`{", "`{@[", false},  // the neighbours of the letter ranges do not fold
  };
  for (const Case& c : cases) EXPECT_EQ(EqualsIgnoreAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;

  // Bytes of multibyte characters stay as they are, so Ä keeps its case while B and Z change.
  EXPECT_EQ(ToLowerAscii("Data\\ÄB\xCE\xA2Z@["), "data\\Äb\xCE\xA2z@[");
  EXPECT_EQ(ToUpperAscii("map\\äb\xCE\xA2z`{"), "MAP\\äB\xCE\xA2Z`{");
}

TEST(Files, IncludeTrailingSlash) {
  EXPECT_EQ(IncludeTrailingSlash("/srv/client"), "/srv/client/");
  EXPECT_EQ(IncludeTrailingSlash("/srv/client/"), "/srv/client/");
  // A lone "/" already ends in a slash, and an empty string gets none.
  EXPECT_EQ(IncludeTrailingSlash("/"), "/");
  EXPECT_EQ(IncludeTrailingSlash(""), "");
}

TEST(Files, RaiseOpenFilesLimitReachesTheHardLimit) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  // The returned value is the soft limit left in place, which getrlimit must then report.
  const uint64_t raised = RaiseOpenFilesLimit();
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(raised, after.rlim_cur);
  EXPECT_GE(after.rlim_cur, before.rlim_cur);
  // Against an unlimited hard limit only the check that the soft limit did not fall applies.
  if (before.rlim_max != RLIM_INFINITY) {
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
  }
}

}  // namespace
}  // namespace kesh
