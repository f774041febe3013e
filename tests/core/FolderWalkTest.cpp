// The folder walk of a scan on real folder trees with links: loops and links to parents or to the
// root are never entered, the program's own files are never listed under any name, links leading
// outside the client folder are followed for folders only and never into the program folder, the
// depth is capped, a stop ends the walk, and a folder that cannot be read is logged.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "core/FolderWalk.h"
#include "platform/Log.h"
#include "support/TempDir.h"

namespace kesh {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// Why cases are left to the Linux run, printed with each skip.
constexpr const char* kLinkSkip =
    "the Windows C++ library cannot make symbolic links (std::filesystem: function not implemented) "
    "and Windows needs a privilege for them; named pipes in a folder do not exist; the walk's link "
    "checks run in the Linux suite";
constexpr const char* kUnreadableFolderSkip =
    "an unreadable folder is made with Linux modes and a switch to another user; Wine has neither";
#endif

// Every name the walk lists, relative to `base`, and the log lines it wrote.
struct WalkResult {
  std::set<std::string> listed;
  std::vector<std::string> log;
  bool finished = true;
};

WalkResult WalkData(const std::string& client, const std::string& program, const std::string& folder,
                    TFolderWalk::KeepGoing keepGoing = [] { return true; }) {
  TakeLogLines();
  WalkResult result;
  TFolderWalk walk(client + "/", program + "/", std::move(keepGoing));
  result.finished = walk.Walk(client + "/" + folder + "/", true, [&](const std::string& full, const std::string&) {
    result.listed.insert(full.substr(client.size() + 1));
  });
  result.log = TakeLogLines();
  return result;
}

bool Logged(const WalkResult& result, const std::string& text) {
  return std::any_of(result.log.begin(), result.log.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

class FolderWalk : public ::testing::Test {
 public:
  void SetUp() override {
    home.Write("Config.ini", "[Setup]\r\nPassword=secret\r\n");
    home.Write("Pak.txt", "");
    home.Write("client/Data/a.txt", "a");
    home.Write("client/Map/m.map", "m");
    outside.Write("Data/far.txt", "far");
    outside.Write("loose.txt", "loose");
  }
  std::string Home() const { return home.path().string(); }
  std::string Client() const { return Home() + "/client"; }
  test::TempDir home;     // the program folder
  test::TempDir outside;  // another disk
};

// Links placed into the client folder's Data folder, and what the walk must then list.
TEST_F(FolderWalk, LinksAreFollowedOnlyWhereTheyCanNeitherLoopNorLeakTheProgramsFiles) {
#ifdef _WIN32
  GTEST_SKIP() << kLinkSkip;
#else
  struct Case {
    const char* name;
    std::function<void(FolderWalk&)> arrange;  // links created inside Data
    std::set<std::string> listed;
    const char* logged;  // part of a log line that must appear ("" for none)
  } cases[] = {
      {"two links to itself",
       [](FolderWalk& t) {
         fs::create_directory_symlink(".", t.Client() + "/Data/x");
         fs::create_directory_symlink(".", t.Client() + "/Data/y");
       },
       {"Data/a.txt"}, "Data/x (a folder the scan is already inside)"},
      {"link to the client folder", [](FolderWalk& t) { fs::create_directory_symlink("..", t.Client() + "/Data/up"); },
       {"Data/a.txt"}, "Data/up (a folder the scan is already inside)"},
      {"link to the root", [](FolderWalk& t) { fs::create_directory_symlink("/", t.Client() + "/Data/root"); },
       {"Data/a.txt"}, "Data/root (a folder the scan is already inside)"},
      {"link to the program folder",
       [](FolderWalk& t) { fs::create_directory_symlink(t.Home(), t.Client() + "/Data/home"); }, {"Data/a.txt"},
       "Data/home"},
      {"link into the program folder",
       [](FolderWalk& t) {
         t.home.Write("logs/server.log", "log");
         fs::create_directory_symlink(t.Home() + "/logs", t.Client() + "/Data/logs");
       },
       {"Data/a.txt"}, "Data/logs (inside the program folder)"},
      {"file link to Config.ini",
       [](FolderWalk& t) { fs::create_symlink(t.Home() + "/Config.ini", t.Client() + "/Data/c.txt"); },
       {"Data/a.txt"}, "Data/c.txt (a file of the program folder)"},
      {"hard link to Config.ini",
       [](FolderWalk& t) { fs::create_hard_link(t.Home() + "/Config.ini", t.Client() + "/Data/h.txt"); },
       {"Data/a.txt"}, "Data/h.txt (a file of the program folder)"},
      {"folder on another disk",
       [](FolderWalk& t) { fs::create_directory_symlink(t.outside.File("Data"), t.Client() + "/Data/ext"); },
       {"Data/a.txt", "Data/ext/far.txt"}, ""},
      {"file on another disk",
       [](FolderWalk& t) { fs::create_symlink(t.outside.File("loose.txt"), t.Client() + "/Data/l.txt"); },
       {"Data/a.txt"}, "Data/l.txt (a file outside the client folder)"},
      {"file link inside the client folder",
       [](FolderWalk& t) { fs::create_symlink("../Map/m.map", t.Client() + "/Data/m.txt"); },
       {"Data/a.txt", "Data/m.txt"}, ""},
      {"dangling link", [](FolderWalk& t) { fs::create_symlink("nothing", t.Client() + "/Data/d.txt"); },
       {"Data/a.txt"}, "Data/d.txt (it leads nowhere)"},
      {"a named pipe (the providers refuse it when they open it)",
       [](FolderWalk& t) { mknod((t.Client() + "/Data/fifo").c_str(), S_IFIFO | 0600, 0); },
       {"Data/a.txt", "Data/fifo"}, ""},
      {"the program's own socket through a link",
       [](FolderWalk& t) {
         mknod((t.Home() + "/server.sock").c_str(), S_IFIFO | 0600, 0);
         fs::create_symlink("../../server.sock", t.Client() + "/Data/s");
       },
       {"Data/a.txt"}, "Data/s (a file of the program folder)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Client() + "/Data");
    home.Write("client/Data/a.txt", "a");
    c.arrange(*this);
    WalkResult result = WalkData(Client(), Home(), "Data");
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.listed, c.listed);
    if (*c.logged != '\0') {
      EXPECT_TRUE(Logged(result, c.logged)) << ::testing::PrintToString(result.log);
    }
  }
#endif
}

#ifdef _WIN32
// The Windows form of the hard-link case above (links themselves cannot be made here): the same
// file under another name is recognised by its volume and file index.
TEST_F(FolderWalk, AHardLinkToConfigIniIsNeverListed) {
  fs::create_hard_link(Home() + "/Config.ini", Client() + "/Data/h.txt");
  WalkResult result = WalkData(Client(), Home(), "Data");
  EXPECT_EQ(result.listed, std::set<std::string>{"Data/a.txt"});
  EXPECT_TRUE(Logged(result, "Data/h.txt (a file of the program folder)")) << ::testing::PrintToString(result.log);
}
#endif

TEST_F(FolderWalk, TheProgramFolderAsClientFolderServesNoneOfItsOwnFilesThroughALink) {
#ifdef _WIN32
  GTEST_SKIP() << kLinkSkip;
#else
  home.Write("Data/b.txt", "b");
  fs::create_directory_symlink("..", Home() + "/Data/loop");
  fs::create_symlink("../Config.ini", Home() + "/Data/config.txt");
  WalkResult result = WalkData(Home(), Home(), "Data");
  EXPECT_EQ(result.listed, std::set<std::string>{"Data/b.txt"});
#endif
}

TEST_F(FolderWalk, TheStartFolderItselfIsCheckedLikeAnyOther) {
#ifdef _WIN32
  GTEST_SKIP() << kLinkSkip;
#else
  fs::create_directory_symlink(".", Client() + "/Wav");            // the client folder again
  fs::create_directory_symlink(Home(), Client() + "/Graphics");    // the program folder
  EXPECT_TRUE(WalkData(Client(), Home(), "Wav").listed.empty());
  EXPECT_TRUE(WalkData(Client(), Home(), "Graphics").listed.empty());
  EXPECT_TRUE(WalkData(Client(), Home(), "Missing").log.empty());  // a missing folder: no line
#endif
}

// Two links to the next folder, level after level: no loop, yet without care 2^levels names.
TEST_F(FolderWalk, LinksThatFanOutListEachFolderOnlyAFewTimes) {
#ifdef _WIN32
  GTEST_SKIP() << kLinkSkip;
#else
  constexpr int kLevels = 16;
  for (int level = 0; level < kLevels; ++level) {
    std::string folder = Client() + "/Data/d" + std::to_string(level);
    home.Write("client/Data/d" + std::to_string(level) + "/f.txt", "x");
    fs::create_directory_symlink("../d" + std::to_string(level + 1), folder + "/a");
    fs::create_directory_symlink("../d" + std::to_string(level + 1), folder + "/b");
  }
  WalkResult result = WalkData(Client(), Home(), "Data");
  EXPECT_TRUE(result.listed.count("Data/d15/f.txt"));
  EXPECT_LE(result.listed.size(), static_cast<size_t>(2 * kLevels + 1));
#endif
}

TEST_F(FolderWalk, FoldersBelowTheDepthCapAreSkippedAndLogged) {
  std::string deepest = "client/Data";
  for (int level = 1; level <= TFolderWalk::kMaxDepth + 1; ++level) {
    deepest += "/d";
    home.Write(deepest + "/f" + std::to_string(level) + ".txt", "x");
  }
  WalkResult result = WalkData(Client(), Home(), "Data");
  EXPECT_EQ(result.listed.size(), static_cast<size_t>(TFolderWalk::kMaxDepth) + 1);  // a.txt and f1..f24
  EXPECT_TRUE(Logged(result, "目录层数超过" + std::to_string(TFolderWalk::kMaxDepth)));
}

TEST_F(FolderWalk, AStopEndsTheWalkAtTheNextEntry) {
  for (int i = 0; i < 5; ++i) home.Write("client/Data/sub/f" + std::to_string(i) + ".txt", "x");
  int asked = 0;
  WalkResult result = WalkData(Client(), Home(), "Data", [&] { return ++asked <= 2; });
  EXPECT_FALSE(result.finished);
  EXPECT_LE(result.listed.size(), 1u);
  EXPECT_EQ(asked, 3);
}

TEST_F(FolderWalk, AFolderThatCannotBeReadIsLoggedOnce) {
#ifdef _WIN32
  GTEST_SKIP() << kUnreadableFolderSkip;
#else
  home.Write("client/Data/locked/x.txt", "x");
  // Permissions do not stop root: the walk runs in a child process as an unprivileged user.
  fs::permissions(home.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  chmod(home.File("client/Data/locked").c_str(), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
    WalkResult result = WalkData(Client(), Home(), "Data");
    bool ok = result.listed == std::set<std::string>{"Data/a.txt"} && Logged(result, "无法读取目录: ") &&
              Logged(result, "locked");
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  chmod(home.File("client/Data/locked").c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

}  // namespace
}  // namespace kesh
