// The IP filter's lists and its file: the address check, screening order and exactness, the
// edits, and BlockIPList.txt read and written byte for byte.
#include "admin/IPaddrFilter.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/RemovedLines.h"
#include "platform/Log.h"
#include "support/TempDir.h"

namespace kesh {
namespace {

std::vector<std::string> Keys(const THashList& list) {
  std::vector<std::string> keys;
  for (THashItem* item = list.First(); item != nullptr; item = list.Next(item)) keys.push_back(item->Key());
  return keys;
}

// ASCII text as UTF-16 code units.
std::string Utf16(const std::string& ascii, bool bigEndian) {
  std::string bytes;
  for (char c : ascii) {
    bytes += bigEndian ? '\0' : c;
    bytes += bigEndian ? c : '\0';
  }
  return bytes;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(IsIPaddr, AcceptsOnlyFourFieldsThatConvertWhollyToBytes) {
  struct Case {
    const char* text;
    bool wellFormed;
  };
  const Case cases[] = {
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"192.168.1.10", true},
      {"010.0.0.1", true},     // leading zeros convert, although no client ever has them
      {"00.000.0.0", true},
      {" 1.  2.3.   4", true},  // leading spaces in any field
      {"+1.2.3.+4", true},
      {"-0.0.0.0", true},      // minus zero is zero
      {"$FF.$ff.x1.X1", true}, // hexadecimal after "$" or "x", either case
      {"0xA.0X0a.0x00.1", true},
      {" -$0.+x0.+0x1.- 0", false},  // a space after the sign is a trailing character
      {" -$0.+x0.+0x1.-0", true},
      {"", false},
      {"1.2.3", false},         // the fourth field is empty
      {"1.2.3.4.5", false},     // the fourth field is "4.5"
      {"1.2.3.", false},
      {".1.2.3", false},
      {"1..2.3", false},
      {"1.2.3.4 ", false},      // trailing space
      {"1 .2.3.4", false},
      {"1.2.3.4\r", false},
      {"\t1.2.3.4", false},     // only spaces may lead
      {" .1.2.3", false},       // blank-only field
      {"256.0.0.1", false},
      {"1.2.3.256", false},
      {"$100.0.0.0", false},    // 256 in hexadecimal
      {"99999999999999999999.0.0.0", false},
      {"-1.2.3.4", false},
      {"+-1.2.3.4", false},
      {"++1.2.3.4", false},
      {"$.1.2.3", false},       // a prefix without digits
      {"x.1.2.3", false},
      {"0x.1.2.3", false},
      {"$$1.1.2.3", false},
      {"0x1G.0.0.0", false},
      {"1A.0.0.0", false},      // hexadecimal digits need a prefix
      {"1.2.3.4a", false},
      {"a.b.c.d", false},
      {"1,2.3.4", false},
      {"\xEF\xBC\x91.2.3.4", false},  // a full-width digit one
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsIPaddr(c.text), c.wellFormed) << '"' << c.text << '"';
  }
}

class IPaddrFilterTest : public ::testing::Test {
 protected:
  void SetUp() override { TakeLogLines(); }

  std::string Folder() const { return dir.path().string() + "/"; }

  test::TempDir dir;
  THashList block{256};
  THashList temp{256};
  TIPaddrFilter filter{block, temp, Folder()};
};

TEST_F(IPaddrFilterTest, FileLivesInTheProgramFolder) {
  EXPECT_EQ(filter.FileName(), dir.File("BlockIPList.txt"));
  TIPaddrFilter withoutSlash(block, temp, dir.path().string());
  EXPECT_EQ(withoutSlash.FileName(), dir.File("BlockIPList.txt"));
}

TEST_F(IPaddrFilterTest, BlocksExactAddressesFromEitherList) {
  filter.AddBlockIPaddr("192.168.1.10");
  filter.AddTempBlockIPaddr("10.0.0.7");
  struct Case {
    const char* address;
    bool blocked;
  };
  const Case cases[] = {
      {"192.168.1.10", true}, {"10.0.0.7", true},      {"192.168.1.100", false}, {"192.168.1.1", false},
      {"192.168.1.", false},  {" 192.168.1.10", false}, {"10.0.0.70", false},    {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(filter.IsBlockedIPaddr(c.address), c.blocked) << c.address;

  // Text, not numbers: a key with leading zeros never matches a client's address.
  filter.AddBlockIPaddr("010.0.0.1");
  EXPECT_FALSE(filter.IsBlockedIPaddr("10.0.0.1"));
  EXPECT_TRUE(filter.IsBlockedIPaddr("010.0.0.1"));
}

TEST_F(IPaddrFilterTest, AnAddressInBothListsStaysBlockedUntilRemovedFromBoth) {
  filter.AddTempBlockIPaddr("1.2.3.4");
  filter.AddBlockIPaddr("1.2.3.4");
  filter.DelTempBlockIPaddr("1.2.3.4");
  EXPECT_TRUE(filter.IsBlockedIPaddr("1.2.3.4"));
  filter.AddTempBlockIPaddr("1.2.3.4");
  filter.DelBlockIPaddr("1.2.3.4");
  EXPECT_TRUE(filter.IsBlockedIPaddr("1.2.3.4"));
  filter.DelTempBlockIPaddr("1.2.3.4");
  EXPECT_FALSE(filter.IsBlockedIPaddr("1.2.3.4"));
}

TEST_F(IPaddrFilterTest, AddsIgnoreMalformedAndPresentAddressesAndDeletesIgnoreAbsentOnes) {
  for (THashList* list : {&block, &temp}) {
    const bool permanent = list == &block;
    auto add = [&](const std::string& a) { permanent ? filter.AddBlockIPaddr(a) : filter.AddTempBlockIPaddr(a); };
    auto del = [&](const std::string& a) { permanent ? filter.DelBlockIPaddr(a) : filter.DelTempBlockIPaddr(a); };
    add("5.6.7.8");
    add("1.2.3.4");
    add("1.2.3.4");    // present: ignored
    add("1.2.3");      // malformed: ignored
    add("1.2.3.4 ");   // malformed: ignored
    add(" 9.9.9.9");   // well-formed, kept as typed
    del("8.8.8.8");    // absent: ignored
    EXPECT_EQ(Keys(*list), (std::vector<std::string>{"5.6.7.8", "1.2.3.4", " 9.9.9.9"}));
    del("1.2.3.4");
    EXPECT_EQ(Keys(*list), (std::vector<std::string>{"5.6.7.8", " 9.9.9.9"}));
  }
  EXPECT_TRUE(TakeLogLines().empty());
}

TEST_F(IPaddrFilterTest, LoadTrimsSkipsMalformedLinesKeepsDuplicatesAndReplacesTheList) {
  filter.AddBlockIPaddr("7.7.7.7");  // replaced by the file's contents
  dir.Write("BlockIPList.txt",
            "\xEF\xBB\xBF"
            " 1.2.3.4 \r\n"
            "garbage\r\n"
            "\r\n"
            "10.0.0.1\r\n"
            "\t5.6.7.8\t\x01\n"
            "10.0.0.1\r\n"
            "1.2.3.4.5\r\n"
            "256.1.1.1\r\n"
            "# 9.9.9.9\r\n"
            "\xB9\xFD\xC2\xCB\r\n"  // GBK text in a UTF-8 file: not an address
            "0.0.0.0");             // the last line without its end
  filter.LoadBlockIPList();
  EXPECT_EQ(Keys(block), (std::vector<std::string>{"1.2.3.4", "10.0.0.1", "5.6.7.8", "10.0.0.1", "0.0.0.0"}));
  // Every skipped line (blank ones aside) gets a warning and waits for the next save to move it.
  const std::vector<std::string> skipped = {"garbage", "1.2.3.4.5", "256.1.1.1", "# 9.9.9.9"};
  ASSERT_EQ(filter.SkippedLines().size(), skipped.size() + 1);  // and the GBK line, as decoded
  EXPECT_TRUE(std::equal(skipped.begin(), skipped.end(), filter.SkippedLines().begin()));
  const std::vector<std::string> log = TakeLogLines();
  ASSERT_EQ(log.size(), 2u + filter.SkippedLines().size());
  EXPECT_NE(log.front().find("] 正在加载IP过滤配置信息..."), std::string::npos) << log.front();
  EXPECT_NE(log.back().find("] IP过滤配置信息加载完成..."), std::string::npos) << log.back();
  EXPECT_NE(log[1].find("BlockIPList.txt 第2行不是IP地址, 已跳过: garbage"), std::string::npos) << log[1];
  EXPECT_TRUE(temp.Count() == 0);
}

TEST_F(IPaddrFilterTest, LoadHonoursByteOrderMarks) {
  const std::string text = "1.2.3.4\r\n5.6.7.8";
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"UTF-16LE", "\xFF\xFE" + Utf16(text, false)},
      {"UTF-16BE", "\xFE\xFF" + Utf16(text, true)},
      {"GBK without mark", "1.2.3.4\r\n\xD6\xD0\xCE\xC4\r\n5.6.7.8\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("BlockIPList.txt", c.bytes);
    filter.LoadBlockIPList();
    EXPECT_EQ(Keys(block), (std::vector<std::string>{"1.2.3.4", "5.6.7.8"}));
  }
}

TEST_F(IPaddrFilterTest, LoadWithoutAFileKeepsTheListAndStillLogsBothLines) {
  filter.AddBlockIPaddr("7.7.7.7");
  filter.LoadBlockIPList();
  EXPECT_EQ(Keys(block), (std::vector<std::string>{"7.7.7.7"}));
  const std::vector<std::string> log = TakeLogLines();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(HasLine(log, "正在加载IP过滤配置信息..."));
  EXPECT_TRUE(HasLine(log, "IP过滤配置信息加载完成..."));
}

// A file that exists but cannot be read fails the load, and the list it would have replaced is
// still there; the save at the next stop leaves the file alone, even after an earlier good load.
TEST_F(IPaddrFilterTest, UnreadableFileFailsTheLoadAndLeavesTheListWhole) {
  dir.Write("BlockIPList.txt", "7.7.7.7\r\n");
  filter.LoadBlockIPList();
  filter.AddBlockIPaddr("8.8.8.8");
  // A sparse file past the whole-file read limit: it exists, and no read of it succeeds.
  dir.Write("BlockIPList.txt", "");
  ASSERT_EQ(truncate(dir.File("BlockIPList.txt").c_str(), static_cast<off_t>(kMaxWholeFileBytes) + 1), 0);
  EXPECT_THROW(filter.LoadBlockIPList(), std::runtime_error);
  EXPECT_EQ(Keys(block), (std::vector<std::string>{"7.7.7.7", "8.8.8.8"}));
  EXPECT_FALSE(filter.SaveBlockIPList());
  EXPECT_EQ(std::filesystem::file_size(dir.File("BlockIPList.txt")), kMaxWholeFileBytes + 1);
}

TEST_F(IPaddrFilterTest, SaveWritesInsertionOrderWithCrLfInGbkWithoutMark) {
  filter.AddBlockIPaddr("9.9.9.9");
  filter.AddBlockIPaddr("1.2.3.4");
  filter.AddBlockIPaddr("$a.0x0B.+1.-0");
  filter.AddTempBlockIPaddr("5.5.5.5");  // the temporary list is never stored
  ASSERT_TRUE(filter.SaveBlockIPList());
  EXPECT_EQ(dir.Read("BlockIPList.txt"), "9.9.9.9\r\n1.2.3.4\r\n$a.0x0B.+1.-0\r\n");

  // Read back: the same entries in the same order; a duplicate survives the round trip.
  dir.Write("BlockIPList.txt", "\xEF\xBB\xBF" "2.2.2.2\r\n3.3.3.3\r\n2.2.2.2\r\n");
  filter.LoadBlockIPList();
  ASSERT_TRUE(filter.SaveBlockIPList());
  EXPECT_EQ(dir.Read("BlockIPList.txt"), "2.2.2.2\r\n3.3.3.3\r\n2.2.2.2\r\n");  // written back without the mark

  block.Clear();
  ASSERT_TRUE(filter.SaveBlockIPList());
  EXPECT_EQ(dir.Read("BlockIPList.txt"), "");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left
}

TEST_F(IPaddrFilterTest, SaveIntoAFolderThatIsAFileFailsWithALogLineAndKeepsTheList) {
  dir.Write("NotAFolder", "plain file");
  TIPaddrFilter misplaced(block, temp, dir.File("NotAFolder") + "/");
  misplaced.AddBlockIPaddr("1.2.3.4");
  EXPECT_FALSE(misplaced.SaveBlockIPList());
  EXPECT_EQ(Keys(block), (std::vector<std::string>{"1.2.3.4"}));
  EXPECT_EQ(dir.Read("NotAFolder"), "plain file");
  const std::vector<std::string> log = TakeLogLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("保存 " + misplaced.FileName() + " 失败: "), std::string::npos) << log[0];
}

TEST_F(IPaddrFilterTest, SaveFailingMidwayLeavesTheOldFileWhole) {
  dir.Write("BlockIPList.txt", "1.2.3.4\r\n");
  filter.LoadBlockIPList();
  for (int i = 0; i < 64; ++i) filter.AddBlockIPaddr("10.0.0." + std::to_string(i));

  // A file-size limit makes the write fail after the temporary file exists, even for root.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = filter.SaveBlockIPList();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(written);
  EXPECT_EQ(dir.Read("BlockIPList.txt"), "1.2.3.4\r\n");
  EXPECT_EQ(block.Count(), 65);
  EXPECT_TRUE(HasLine(TakeLogLines(), "失败"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A list that was never loaded from an existing file (a stop before the first start, a start
// that could not read it) is never written over it; once loaded or saved, it is.
TEST_F(IPaddrFilterTest, AListNeverLoadedIsNotSavedOverTheFile) {
  dir.Write("BlockIPList.txt", "1.1.1.1\r\n2.2.2.2\r\n");
  filter.AddBlockIPaddr("3.3.3.3");
  EXPECT_FALSE(filter.SaveBlockIPList());
  EXPECT_EQ(dir.Read("BlockIPList.txt"), "1.1.1.1\r\n2.2.2.2\r\n");
  EXPECT_TRUE(HasLine(TakeLogLines(), "不保存"));

  filter.LoadBlockIPList();
  filter.AddBlockIPaddr("3.3.3.3");
  ASSERT_TRUE(filter.SaveBlockIPList());
  EXPECT_EQ(dir.Read("BlockIPList.txt"), "1.1.1.1\r\n2.2.2.2\r\n3.3.3.3\r\n");
}

// Skipped lines go to BlockIPList.removed.txt, with the date, before the save that drops them,
// once; when they cannot be kept there, the list file is not written either.
TEST_F(IPaddrFilterTest, SaveMovesSkippedLinesToTheRemovedFileFirst) {
  dir.Write("BlockIPList.txt", "# spammers\r\n10.5.5.5 # spammer\r\n10.6.6.0/24\r\n1.2.3.4\r\n");
  filter.LoadBlockIPList();
  ASSERT_TRUE(filter.SaveBlockIPList());
  EXPECT_EQ(dir.Read("BlockIPList.txt"), "1.2.3.4\r\n");
  const std::vector<std::string> moved = {"# spammers", "10.5.5.5 # spammer", "10.6.6.0/24"};
  EXPECT_EQ(ReadRemovedLines(dir.File("BlockIPList.removed.txt")), moved);
  ASSERT_TRUE(filter.SaveBlockIPList());
  EXPECT_EQ(ReadRemovedLines(dir.File("BlockIPList.removed.txt")), moved);  // not twice

  dir.Write("BlockIPList.txt", "junk\r\n5.5.5.5\r\n");
  filter.LoadBlockIPList();
  std::filesystem::resize_file(dir.File("BlockIPList.removed.txt"), kMaxWholeFileBytes + 1);  // cannot be read
  TakeLogLines();
  EXPECT_FALSE(filter.SaveBlockIPList());
  EXPECT_EQ(dir.Read("BlockIPList.txt"), "junk\r\n5.5.5.5\r\n");
  EXPECT_TRUE(HasLine(TakeLogLines(), "BlockIPList.removed.txt 失败"));
}

TEST(IPaddrFilter, CanonicalAddressesAreTheOnlyOnesAClientCanHave) {
  struct Case {
    const char* text;
    bool canonical;
  };
  const Case cases[] = {
      {"127.0.0.3", true},         {"0.0.0.0", true},        {"255.255.255.255", true},
      {" 127.0.0.3", false},       {"127.0.0.3 ", false},    {"127.000.000.004", false},
      {"010.0.0.1", false},        {"+1.2.3.4", false},      {"$a.0.0.1", false},
      {"1.2.3", false},            {"1.2.3.4.5", false},     {"256.0.0.1", false},
      {"1..3.4", false},           {"", false},              {"1.2.3.4/24", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsCanonicalIPaddr(c.text), c.canonical) << "'" << c.text << "'";
}

}  // namespace
}  // namespace kesh
