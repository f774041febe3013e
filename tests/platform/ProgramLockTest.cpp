// The program-folder lock on both systems: a second lock on a held folder is refused with the
// holder's process id, another folder is free, and the lock is free again once its holder goes.
#include "platform/ProgramLock.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/TempDir.h"

namespace kesh {
namespace {

TEST(ProgramLock, ASecondServerOnTheSameFolderIsRefusedUntilTheFirstGoes) {
  test::TempDir first;
  test::TempDir other;
  const std::string folder = first.path().generic_string() + "/";
  std::string error;
  std::optional<TProgramFolderLock> held = TProgramFolderLock::Acquire(folder, &error);
  ASSERT_TRUE(held) << error;

  std::string refusal;
  EXPECT_FALSE(TProgramFolderLock::Acquire(folder, &refusal));
  EXPECT_NE(refusal.find("another server (process "), std::string::npos) << refusal;
  EXPECT_NE(refusal.find(folder), std::string::npos) << refusal;

  EXPECT_TRUE(TProgramFolderLock::Acquire(other.path().generic_string() + "/", &error)) << error;

  held.reset();
  EXPECT_TRUE(TProgramFolderLock::Acquire(folder, &error)) << error;
}

TEST(ProgramLock, AFolderWhereNoLockFileCanBeMadeSaysSo) {
  test::TempDir home;
  std::string error;
  EXPECT_FALSE(TProgramFolderLock::Acquire(home.path().generic_string() + "/missing/", &error));
  EXPECT_NE(error.find("cannot make the lock file"), std::string::npos) << error;
}

}  // namespace
}  // namespace kesh
