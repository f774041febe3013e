// File identity and canonical paths on both systems, as the folder scan relies on them: one file
// under two spellings is one identity, two files are two, a canonical path is absolute in '/'
// spelling without "." or "..", and nothing that leads nowhere has either.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/Files.h"
#include "support/TempDir.h"

namespace kesh {
namespace {

TEST(FileIdentity, OneFileUnderTwoSpellingsIsOneIdentity) {
  test::TempDir home;
  home.Write("sub/a.txt", "a");
  home.Write("sub/b.txt", "b");
  const std::string root = home.path().generic_string();
  std::optional<TPathStatus> a = StatPath(root + "/sub/a.txt");
  std::optional<TPathStatus> again = StatPath(root + "/sub/../sub/a.txt");
  std::optional<TPathStatus> b = StatPath(root + "/sub/b.txt");
  std::optional<TPathStatus> folder = StatPath(root + "/sub");
  ASSERT_TRUE(a && again && b && folder);
  EXPECT_EQ(a->identity, again->identity);
  EXPECT_NE(a->identity, b->identity);
  EXPECT_NE(a->identity, folder->identity);
  EXPECT_FALSE(a->isFolder);
  EXPECT_TRUE(folder->isFolder);
  EXPECT_FALSE(StatPath(root + "/sub/missing.txt"));
  EXPECT_FALSE(IsSymbolicLink(root + "/sub/a.txt"));
  EXPECT_FALSE(IsSymbolicLink(root + "/sub"));
}

TEST(FileIdentity, CanonicalPathsAreAbsoluteWithOneSpelling) {
  test::TempDir home;
  home.Write("sub/deeper/a.txt", "a");
  const std::string root = home.path().generic_string();
  std::optional<std::string> folder = CanonicalPath(root + "/sub");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(IsAbsolutePath(*folder)) << *folder;
  EXPECT_EQ(folder->find('\\'), std::string::npos) << *folder;
  EXPECT_NE(folder->back(), '/') << *folder;
  EXPECT_EQ(CanonicalPath(root + "/sub/deeper/.."), folder);
  EXPECT_EQ(CanonicalPath(root + "/sub/deeper/a.txt"), *folder + "/deeper/a.txt");
  EXPECT_FALSE(CanonicalPath(root + "/missing"));
}

TEST(FileIdentity, SettingPathsAndAbsoluteness) {
  EXPECT_EQ(PathFromSetting("client/Data"), "client/Data");
  EXPECT_FALSE(IsAbsolutePath("client"));
  EXPECT_FALSE(IsAbsolutePath(""));
  EXPECT_TRUE(IsAbsolutePath("/srv/kesh"));
#ifdef _WIN32
  // Native spellings: backslashes are separators, a drive letter starts an absolute path.
  EXPECT_EQ(PathFromSetting("D:\\GameClient\\"), "D:/GameClient/");
  EXPECT_TRUE(IsAbsolutePath("D:/GameClient"));
  EXPECT_FALSE(IsAbsolutePath("D:GameClient"));
  EXPECT_FALSE(IsWindowsStylePath("D:\\GameClient\\"));
#else
  EXPECT_EQ(PathFromSetting("D:\\GameClient\\"), "D:\\GameClient\\");
  EXPECT_FALSE(IsAbsolutePath("D:/GameClient"));
  EXPECT_TRUE(IsWindowsStylePath("D:\\GameClient\\"));
#endif
}

}  // namespace
}  // namespace kesh
