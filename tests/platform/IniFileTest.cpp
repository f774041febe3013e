/*
 * Exercises TIniFile, the Config.ini reader and writer: values are looked up by section and key
 * with ASCII case ignored, written back in place, and saved with UpdateFile. A TIniFile holds the
 * file's text from construction; writes change only that text until UpdateFile replaces the file,
 * as the last test shows with a write never saved. The tests cover which lines an edit keeps,
 * where new keys and sections go, legacy GBK text, accepted integer spellings, booleans and a
 * failed save.
 */
#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace kesh {
namespace {

TEST(IniFile, RewriteKeepsForeignSectionsKeysOrderAndUnparsableLines) {
  test::TempDir dir;
  // The text mixes a comment, a foreign section, a key with blanks around name and value, a quoted
  // value, a line without '=', and a last section after a bare LF with no final line end.
  dir.Write("Config.ini",
            "; written by hand\r\n"
            "[Other]\r\n"
            "Zeta=1\r\n"
            "Alpha=2\r\n"
            "\r\n"
            "[setup]\r\n"
            "  ServerPort = 7000  \r\n"
            "Password=\"secret\"\r\n"
            "garbage line\r\n"
            "Unknown=keep\r\n"
            "\r\n"
            "[Tail]\n"  // a bare LF line end is read too
            "x=y");

  TIniFile ini(dir.File("Config.ini"));
  // Section names ignore case as well: [setup] answers to Setup.
  EXPECT_EQ(ini.ReadInteger("Setup", "serverport", 0), 7000);  // names ignore ASCII case
  EXPECT_EQ(ini.ReadString("SETUP", "Password", ""), "secret");  // one pair of quotes goes
  // A line without '=' is no key, so even its whole text finds nothing.
  EXPECT_EQ(ini.ReadString("Setup", "garbage line", "none"), "none");

  // ServerPort is replaced in its own line, losing the blanks; new keys go after the section's
  // last key and before its blank line; a new section is appended after a blank line.
  ini.WriteInteger("Setup", "ServerPort", 8888);
  ini.WriteString("Setup", "GateAddr", "127.0.0.1");
  ini.WriteBool("Setup", "ShowSetPakPassword", true);
  ini.WriteString("New", "k", "v");
  std::string error;
  ASSERT_TRUE(ini.UpdateFile(&error)) << error;

  // Every line end becomes CR LF, the LF after [Tail] too, and one is added after the final x=y.
  EXPECT_EQ(dir.Read("Config.ini"),
            "; written by hand\r\n"
            "[Other]\r\n"
            "Zeta=1\r\n"
            "Alpha=2\r\n"
            "\r\n"
            "[setup]\r\n"
            "ServerPort=8888\r\n"
            "Password=\"secret\"\r\n"
            "garbage line\r\n"
            "Unknown=keep\r\n"
            "GateAddr=127.0.0.1\r\n"
            "ShowSetPakPassword=1\r\n"
            "\r\n"
            "[Tail]\r\n"
            "x=y\r\n"
            "\r\n"
            "[New]\r\n"
            "k=v\r\n");

  TIniFile again(dir.File("Config.ini"));
  EXPECT_EQ(again.ReadInteger("Setup", "ServerPort", 0), 8888);
  EXPECT_TRUE(again.ReadBool("Setup", "ShowSetPakPassword", false));
  EXPECT_EQ(again.ReadString("Other", "Alpha", ""), "2");
  // Key lookup ignores case on the saved file too: K finds k.
  EXPECT_EQ(again.ReadString("New", "K", ""), "v");
}

TEST(IniFile, MissingFileReadsDefaultsAndWritingCreatesIt) {
  test::TempDir dir;
  TIniFile ini(dir.File("Config.ini"));
  // A missing file reads as an empty one: no sections, and every read returns its default.
  EXPECT_FALSE(ini.SectionExists("Setup"));
  EXPECT_EQ(ini.ReadString("Setup", "ServerAddr", "0.0.0.0"), "0.0.0.0");
  EXPECT_EQ(ini.ReadInteger("Setup", "ServerPort", 8888), 8888);
  EXPECT_TRUE(ini.ReadBool("Setup", "ShowSetPakPassword", true));

  ini.WriteString("Setup", "ServerAddr", "0.0.0.0");
  ini.WriteInteger("Setup", "ServerPort", 8888);
  ini.WriteBool("Setup", "ShowSetPakPassword", false);
  std::string error;
  ASSERT_TRUE(ini.UpdateFile(&error)) << error;
  // The first save creates the file with one section in write order, CR LF line ends and booleans
  // as 0 or 1.
  EXPECT_EQ(dir.Read("Config.ini"), "[Setup]\r\nServerAddr=0.0.0.0\r\nServerPort=8888\r\nShowSetPakPassword=0\r\n");
}

TEST(IniFile, LegacyGbkFileIsReadAndWrittenBackAsUtf8) {
  test::TempDir dir;
  // Text that is not UTF-8 is read as GBK; the save then writes every line as UTF-8, the untouched
  // KeshFilePath line included.
  dir.Write("Config.ini", "[Setup]\r\nKeshFilePath=D:\\\xCE\xA2\xB6\xCB\\\r\n");  // D:\微端\ in GBK
  TIniFile ini(dir.File("Config.ini"));
  EXPECT_EQ(ini.ReadString("Setup", "KeshFilePath", ""), "D:\\微端\\");
  ini.WriteString("Setup", "Password", "密码");
  std::string error;
  ASSERT_TRUE(ini.UpdateFile(&error)) << error;
  EXPECT_EQ(dir.Read("Config.ini"), "[Setup]\r\nKeshFilePath=D:\\微端\\\r\nPassword=密码\r\n");
}

TEST(IniFile, ValuesEmptyMissingDuplicatedAndMultiLine) {
  test::TempDir dir;
  // top comes before any section, Dup appears twice in different case, one key is commented out,
  // and [s] repeats S in another case.
  dir.Write("a.ini",
            "top=ignored\r\n"
            "[S]\r\n"
            "Empty=\r\n"
            "Dup=first\r\n"
            "dup=second\r\n"
            ";Commented=1\r\n"
            "[s]\r\n"
            "Later=1\r\n");
  TIniFile ini(dir.File("a.ini"));
  EXPECT_EQ(ini.ReadString("S", "Empty", "default"), "");  // present but empty is not missing
  EXPECT_TRUE(ini.ValueExists("S", "Empty"));
  EXPECT_EQ(ini.ReadString("S", "Dup", ""), "first");
  EXPECT_EQ(ini.ReadString("S", "Commented", "no"), "no");
  EXPECT_EQ(ini.ReadString("S", "Later", "no"), "no");  // only the first section of a name counts
  EXPECT_EQ(ini.ReadString("", "top", "no"), "no");     // keys before any section belong to none

  // Only the first Dup, the one reads return, is changed; dup=second stays.
  ini.WriteString("S", "Dup", "changed");
  // The CR LF inside the value is written as two spaces, and the new key lands at the end of the
  // first S section, before [s].
  ini.WriteString("S", "Text", "two\r\nlines");  // must not become a second key
  EXPECT_EQ(ini.Text(),
            "top=ignored\r\n"
            "[S]\r\n"
            "Empty=\r\n"
            "Dup=changed\r\n"
            "dup=second\r\n"
            ";Commented=1\r\n"
            "Text=two  lines\r\n"
            "[s]\r\n"
            "Later=1\r\n");
}

TEST(IniFile, IntegerTextRules) {
  struct Case {
    const char* text;
    int32_t value;  // kDefault when the text is refused
  };
  constexpr int32_t kDefault = -7;
  // Decimal with an optional sign and leading zeros is accepted, as is hex after 0x, 0X or '$',
  // with a sign allowed before '$'. Hex up to 32 bits wraps into int32, so $FFFFFFFF is -1, while
  // decimal outside int32 and longer hex are refused. Trailing text, inner blanks, fractions, a
  // lone sign or prefix, two signs and full-width digits give the default.
  const Case cases[] = {
      {"8888", 8888},
      {"007", 7},
      {"+12", 12},
      {"-12", -12},
      {"0x1F", 31},
      {"0X1f", 31},
      {"$ff", 255},
      {"-$10", -16},
      {"$FFFFFFFF", -1},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"  42  ", 42},  // blanks around a value are trimmed by the reader
      {"2147483648", kDefault},
      {"-2147483649", kDefault},
      {"$100000000", kDefault},
      {"99999999999999999999", kDefault},
      {"12abc", kDefault},
      {"1 2", kDefault},
      {"1.5", kDefault},
      {"abc", kDefault},
      {"", kDefault},
      {"-", kDefault},
      {"+-1", kDefault},
      {"0x", kDefault},
      {"$", kDefault},
      {"0xG", kDefault},
      {"１２", kDefault},  // full-width digits
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    dir.Write("n.ini", std::string("[Setup]\r\nServerPort=") + c.text + "\r\n");
    // A fresh file and a fresh TIniFile per case keep any value from carrying over.
    EXPECT_EQ(TIniFile(dir.File("n.ini")).ReadInteger("Setup", "ServerPort", kDefault), c.value) << c.text;
  }
}

TEST(IniFile, BooleansAreIntegers) {
  struct Case {
    const char* text;
    bool withTrueDefault;
    bool withFalseDefault;
  };
  // Any nonzero integer is true and 0 is false; text that is not an integer, such as true, returns
  // the caller's default.
  const Case cases[] = {
      {"1", true, true}, {"0", false, false}, {"2", true, true}, {"-1", true, true}, {"true", true, false},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    dir.Write("b.ini", std::string("[Setup]\r\nShowSetPakPassword=") + c.text + "\r\n");
    TIniFile ini(dir.File("b.ini"));
    EXPECT_EQ(ini.ReadBool("Setup", "ShowSetPakPassword", true), c.withTrueDefault) << c.text;
    EXPECT_EQ(ini.ReadBool("Setup", "ShowSetPakPassword", false), c.withFalseDefault) << c.text;
  }
}

TEST(IniFile, FailedUpdateReportsAndLeavesTheOldFile) {
  test::TempDir dir;
  dir.Write("Config.ini", "[Setup]\r\nServerPort=1\r\n");
  TIniFile ini(dir.File("Config.ini"));
  // This write is never saved, so the file must still hold ServerPort=1 at the end.
  ini.WriteInteger("Setup", "ServerPort", 2);

  // The folder is replaced by a file of the same name: no temporary file can be made there.
  TIniFile blocked(dir.File("Config.ini/Config.ini"));
  blocked.WriteInteger("Setup", "ServerPort", 3);
  std::string error;
  // The failed save returns false with an error text and leaves the real Config.ini as it was.
  EXPECT_FALSE(blocked.UpdateFile(&error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(dir.Read("Config.ini"), "[Setup]\r\nServerPort=1\r\n");
}

}  // namespace
}  // namespace kesh
