/*
 * Tests for reading and writing Config.ini. LoadConfig reads keys from the [Setup] section only.
 * For a key that is missing or cannot be used, it keeps the field's current value, and it logs one
 * warning for each value it replaces. SaveConfig writes all nine settings back and keeps other
 * sections and unknown keys. Each test runs in its own TempDir, so Config.ini is missing unless
 * the test writes it.
 */
#include "settings/MShare.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iterator>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "support/TempDir.h"

namespace kesh {
namespace {

TEST(Settings, DefaultsStandWhenConfigIsMissing) {
  test::TempDir home;
  TSettings settings;
  settings.KeshFilePath = home.path().string() + "/";
  // The file does not exist: the load must neither fail nor change the defaults checked below.
  LoadConfig(settings, home.File("Config.ini"));
  EXPECT_EQ(settings.ServerAddr, "0.0.0.0");
  EXPECT_EQ(settings.ServerHost, "127.0.0.1");
  EXPECT_EQ(settings.ServerPort, 8888);
  EXPECT_EQ(settings.GateAddr, "127.0.0.1");
  EXPECT_EQ(settings.GatePort, 9000);
  EXPECT_EQ(settings.KeshFilePath, home.path().string() + "/");
  EXPECT_EQ(settings.Password, "VostRiNel");
  EXPECT_EQ(settings.Resources, "Resources");
  EXPECT_TRUE(settings.ShowSetPakPassword);
}

TEST(Settings, LoadKeepsCurrentValuesForMissingKeysAndNonNumbers) {
  test::TempDir home;
  // The first line has no '=' and sits outside any section, so the loader must skip it. The
  // password is non-ASCII UTF-8 and must come back byte for byte. ServerAddr sits under [Other],
  // so the loader must ignore it.
  home.Write("Config.ini",
             "garbage line without equals\r\n[Setup]\r\nServerPort=abc\r\nGatePort=9100\r\nResources=   \r\n"
             "Password=秘密\r\nShowSetPakPassword=0\r\n[Other]\r\nServerAddr=10.0.0.1\r\n");
  TSettings settings;
  settings.ServerPort = 7000;
  LoadConfig(settings, home.File("Config.ini"));
  EXPECT_EQ(settings.ServerPort, 7000);         // not a number: current value kept
  EXPECT_EQ(settings.GatePort, 9100);
  EXPECT_EQ(settings.Resources, "Resources");   // blanks only
  EXPECT_EQ(settings.Password, "秘密");
  EXPECT_FALSE(settings.ShowSetPakPassword);
  EXPECT_EQ(settings.ServerAddr, "0.0.0.0");    // key of another section does not count
}

// Every value the file gives but that cannot be used is replaced with one warning that names it.
TEST(Settings, EachReplacedValueIsLoggedOnce) {
  test::TempDir home;
  home.Write("Config.ini",
             "[Setup]\r\nServerPort=18888x\r\nGatePort=9100\r\nResources=   \r\nShowSetPakPassword=yes\r\n");
  // Drains lines logged earlier so that only this load's warnings are compared.
  TakeLogLines();
  TSettings settings;
  LoadConfig(settings, home.File("Config.ini"));
  // Trailing letters make the whole value unusable; the loader does not read its leading digits as
  // 18888.
  EXPECT_EQ(settings.ServerPort, 8888);
  const std::vector<std::string> log = TakeLogLines();
  // One warning for each rejected value, in file order. GatePort=9100 is valid and adds none. Each
  // text is matched as a substring, so a line may carry more around it.
  const char* expected[] = {"警告: Config.ini ServerPort=18888x 无效, 使用 8888", "警告: Config.ini Resources= 无效, 使用 Resources",
                            "警告: Config.ini ShowSetPakPassword=yes 无效, 使用 1"};
  ASSERT_EQ(log.size(), std::size(expected));
  for (size_t i = 0; i < log.size(); ++i) EXPECT_NE(log[i].find(expected[i]), std::string::npos) << log[i];

  // The same object is loaded again with valid values, and this load must log nothing.
  home.Write("Config.ini", "[Setup]\r\nServerPort=18888\r\nResources=Res\r\n");
  LoadConfig(settings, home.File("Config.ini"));
  EXPECT_TRUE(TakeLogLines().empty());
}

TEST(Settings, ResourcesIsTrimmed) {
  test::TempDir home;
  // Plain \n line ends here, unlike the \r\n in the other tests; the loader accepts both.
  home.Write("Config.ini", "[Setup]\nResources=  Res2 \n");
  TSettings settings;
  LoadConfig(settings, home.File("Config.ini"));
  EXPECT_EQ(settings.Resources, "Res2");
}

TEST(Settings, SaveWritesTheNineKeysInOrderAndKeepsForeignSections) {
  test::TempDir home;
  // Holds a foreign [Gate] section and an unknown Extra key inside [Setup]; both must survive the
  // save.
  home.Write("Config.ini", "[Gate]\r\nSecret=1\r\n[Setup]\r\nPassword=old\r\nExtra=keep\r\n");
  TSettings settings;
  settings.KeshFilePath = "/srv/client/";
  std::string error;
  // error is filled only on failure; here it is printed only if the assertion fails.
  ASSERT_TRUE(SaveConfig(settings, home.File("Config.ini"), &error)) << error;
  std::string text = home.Read("Config.ini");
  EXPECT_NE(text.find("[Gate]\r\nSecret=1\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Extra=keep"), std::string::npos);
  const char* keys[] = {"ServerAddr=0.0.0.0", "ServerHost=127.0.0.1", "ServerPort=8888", "GateAddr=127.0.0.1",
                        "GatePort=9000", "KeshFilePath=/srv/client/", "Password=VostRiNel", "Resources=Resources",
                        "ShowSetPakPassword=1"};
  for (const char* key : keys) EXPECT_NE(text.find(key), std::string::npos) << key;
  // Keys new to the file follow the table's order.
  EXPECT_LT(text.find("ServerAddr="), text.find("ServerPort="));
  EXPECT_LT(text.find("GatePort="), text.find("ShowSetPakPassword="));

  TSettings reread;
  // Starting from 1 shows that the 8888 read back comes from the saved file, not from the default.
  reread.ServerPort = 1;
  LoadConfig(reread, home.File("Config.ini"));
  EXPECT_EQ(reread.ServerPort, 8888);
  EXPECT_EQ(reread.KeshFilePath, "/srv/client/");
}

TEST(Settings, FailedSaveReportsAndLeavesTheOldFileWhole) {
  test::TempDir home;
  // A plain file named sub stands where the save needs a folder, so writing sub/Config.ini must
  // fail.
  home.Write("sub", "this is a file, not a folder");
  TSettings settings;
  std::string error;
  EXPECT_FALSE(SaveConfig(settings, home.File("sub/Config.ini"), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(home.Read("sub"), "this is a file, not a folder");
}

TEST(Banner, CaptionAndLines) {
  EXPECT_EQ(MainWindowCaption(), "Quellmark 微端服务器 [更新日期: 2015/08/08]");
  // BannerLines is indexed directly, so it must hold at least four lines.
  EXPECT_EQ(BannerLines()[2], "程序制作: Kesh 微端开发组");
  EXPECT_EQ(BannerLines()[3], "程序网站: https://kesh-update.example.org");
}

}  // namespace
}  // namespace kesh
