// The control commands on a real controller: a TFrmMain and its TControlHost on the test's own
// event loop, serving a temporary client folder on a loopback port. Commands are run directly
// (and once over the control socket) and their answers, the controller's state and the files
// they write are checked.
#include "control/ControlCommands.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "control/ControlHost.h"
#include "control/CtlFixtures.h"
#include "platform/Dialogs.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "support/LoopbackPort.h"

namespace kesh {
namespace {

using test::AnswerOf;
using test::ControlPeer;
using test::PumpUntil;

// Each test builds a live controller serving a temporary client folder and runs commands through
// Run, which calls the command table directly rather than going through the control socket;
// printed collects what the host prints.
class ControlCommandsTest : public ::testing::Test {
 protected:
  ControlCommandsTest() {
    // Drains log lines already queued, so a test sees only what its own steps log.
    TakeLogLines();
    // The folder's files give the counts checked below: Pak 3, Wzl 0, and Data, Map and Wav 1
    // each.
    test::WriteClientFolder(home);
  }

  // Builds the controller and its host; with `begin` the service is started at once.
  void Start(bool begin = true, TControlHost::TOptions options = {}) {
    // Forced off whatever the caller passes, so the service starts only through BeginService below
    // or a start command.
    options.autoStart = false;
    frm = std::make_unique<TFrmMain>(loop, dialogs, home.path().string());
    frm->SetKeepLogPane(false);
    // The print callback gets batches of lines; they are appended in order, so printed keeps
    // everything shown during the test.
    host = std::make_unique<TControlHost>(loop, *frm, options, [this](const std::vector<std::string>& lines) {
      printed.insert(printed.end(), lines.begin(), lines.end());
    });
    host->Start();
    if (begin) {
      frm->BeginService();
      // ASSERT inside a void helper returns from Start only; the calling test goes on unless it
      // checks for the failure itself.
      ASSERT_TRUE(frm->ServiceStarted());
    }
    // Pushes the lines logged while starting to the print callback, so Printed can find them.
    frm->ShowLogLines();
  }
  TControlReply Run(const std::string& line) { return host->Commands().Execute(line); }
  // Shows pending lines first, so a line logged since the last flush is found too; any substring
  // of any printed line matches.
  bool Printed(const std::string& text) {
    frm->ShowLogLines();
    for (const std::string& line : printed) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // A TCP client of the service, accepted by the listener.
  int ConnectClient() {
    // The service listens on loopback at whatever port it bound, read back from its server socket.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(frm->ServerSocket().BoundPort()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int before = frm->ConnectedClients();
    // Waits until the server has accepted and counted the connection, so later commands see it; on
    // timeout the expectation fails but the descriptor is still returned.
    EXPECT_TRUE(PumpUntil(loop, [&] { return frm->ConnectedClients() == before + 1; }));
    return fd;
  }
  // Whether the service closed the client's connection.
  bool ClosedByServer(int fd) {
    // recv gives 0 only once the server has closed the connection; with MSG_DONTWAIT it returns -1
    // while the socket is merely idle, so PumpUntil keeps running the loop.
    return PumpUntil(loop, [&] {
      char byte;
      return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
    });
  }

  // Declared first, so the folder is built before the controller and host and removed after them.
  test::TempDir home;
  TEventLoop loop;
  THeadlessDialogs dialogs;
  // frm is declared before host, so host, which is built from *frm, is destroyed first.
  std::unique_ptr<TFrmMain> frm;
  std::unique_ptr<TControlHost> host;
  std::vector<std::string> printed;
};

// Timer1Timer is called by hand so the panels and counts are fresh before status reads them.
TEST_F(ControlCommandsTest, StatusShowsTheWindowsTextsAndTheCounts) {
  Start();
  frm->Timer1Timer();
  TControlReply reply = Run("status");
  ASSERT_TRUE(reply.ok) << reply.body;
  // Panel 0's text is read back from the window rather than fixed here; the other panels and both
  // byte lines must match exactly.
  std::string firstLines = frm->StatusPanel(0) + " | 已启动 | 连接用户: 0 | 0.00 KB/s\n" +
                           "已发送数据:(Data: 0.0 MB) (Map: 0.0 MB) (Wav: 0.0 MB)\n" +
                           "待发送数据:(Data: 0.0 MB) (Map: 0.0 MB) (Wav: 0.0 MB)\n";
  EXPECT_EQ(reply.body.substr(0, firstLines.size()), firstLines);
  // These rows may appear anywhere in the body, so only their presence is checked.
  for (const char* row : {"service    started\n", "clients    0\n", "ghosts     0\n",
                          "files      Pak 3, Wzl 0, Data 1, Map 1, Wav 1\n", "queued     0 requests\n",
                          "cache      0 bytes\n"}) {
    EXPECT_NE(reply.body.find(row), std::string::npos) << row << "\nin:\n" << reply.body;
  }
  EXPECT_NE(reply.body.find("listening  127.0.0.1:" + std::to_string(frm->ServerSocket().BoundPort())),
            std::string::npos);

  int client = ConnectClient();
  // Run again after the new client connects, so panel 2 reads 连接用户: 1 in the JSON below.
  frm->Timer1Timer();
  reply = Run("status --json");
  ASSERT_TRUE(reply.ok);
  std::string port = std::to_string(frm->ServerSocket().BoundPort());
  // The JSON answer must match byte for byte, with the bound port spliced in.
  EXPECT_EQ(reply.body,
            "{\"ok\":true,\"panels\":[\"0\",\"已启动\",\"连接用户: 1\",\"0.00 KB/s\"],"
            "\"sent\":\"已发送数据:(Data: 0.0 MB) (Map: 0.0 MB) (Wav: 0.0 MB)\","
            "\"pending\":\"待发送数据:(Data: 0.0 MB) (Map: 0.0 MB) (Wav: 0.0 MB)\",\"rate\":\"0.00 KB/s\","
            "\"started\":true,\"listening\":{\"address\":\"127.0.0.1\",\"port\":" + port + "},"
            "\"clients\":1,\"ghosts\":0,\"files\":{\"pak\":3,\"wzl\":0,\"data\":1,\"map\":1,\"wav\":1},"
            "\"queuedRequests\":0,\"cacheBytes\":0,\"sentBytes\":{\"data\":0,\"map\":0,\"wav\":0},"
            "\"pendingBytes\":{\"data\":0,\"map\":0,\"wav\":0}}\n");
  close(client);
}

TEST_F(ControlCommandsTest, StartAndStopDoWhatTheMenuDoesAndSayWhatTheyLogged) {
  Start();
  // The body carries the lines the stop logged and ends with the 16 bytes "service stopped\n".
  TControlReply stop = Run("stop");
  ASSERT_TRUE(stop.ok) << stop.body;
  EXPECT_FALSE(frm->ServiceStarted());
  EXPECT_NE(stop.body.find("服务停止成功..."), std::string::npos) << stop.body;
  EXPECT_EQ(stop.body.substr(stop.body.size() - 16), "service stopped\n");
  // A second stop fails with a fixed text and changes nothing.
  TControlReply again = Run("stop");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.body, "the service is not running\n");

  TControlReply start = Run("start --json");
  ASSERT_TRUE(start.ok) << start.body;
  EXPECT_TRUE(frm->ServiceStarted());
  // The JSON answer opens with ok, started and the log array, in exactly that order.
  EXPECT_EQ(start.body.rfind("{\"ok\":true,\"started\":true,\"log\":[", 0), 0u) << start.body;
  EXPECT_NE(start.body.find("服务器启动成功..."), std::string::npos);
  EXPECT_FALSE(Run("start").ok);
  // Each command run is itself logged under 控制命令.
  EXPECT_TRUE(Printed("控制命令: start"));

  // A start that fails says why.
  EXPECT_TRUE(Run("stop").ok);
  // Holds a loopback port open, so a start configured to listen on it cannot bind.
  test::TakenLoopbackPort taken;
  home.Write("Config.ini", "[Setup]\r\nServerAddr=127.0.0.1\r\nServerPort=" + std::to_string(taken.Port()) +
                               "\r\nShowSetPakPassword=0\r\n");
  // This start reads the rewritten Config.ini and tries the taken port; the reply first says it
  // failed, then carries the logged 服务器启动失败.
  TControlReply failed = Run("start");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.body.rfind("the service did not start:\n", 0), 0u) << failed.body;
  EXPECT_NE(failed.body.find("服务器启动失败..."), std::string::npos) << failed.body;
}

TEST_F(ControlCommandsTest, BlockAndUnblockChangeTheListsAndTheFileAtOnce) {
  Start();
  TIPaddrFilter& filter = frm->IPaddrFilter();
  std::string file = kBlockIPListFileName;
  struct Step {
    const char* request;
    bool ok;
    const char* answer;  // start of the text answer
    const char* fileAfter;
  } steps[] = {
      {"block 10.0.0.7", true, "10.0.0.7 added to the permanent block list (", "10.0.0.7\r\n"},
      {"block 10.0.0.7", true, "10.0.0.7 was already in the permanent block list", "10.0.0.7\r\n"},
      {"block 10.0.0.8 --temp", true, "10.0.0.8 added to the temporary block list; 0 connections closed", "10.0.0.7\r\n"},
      {"block 10.0.0.9", true, "10.0.0.9 added", "10.0.0.7\r\n10.0.0.9\r\n"},
      {"block 1.2.3", false, "'1.2.3' is not an IPv4 address", "10.0.0.7\r\n10.0.0.9\r\n"},
      // Texts that could never match a client, nor be unblocked by the address they mean.
      {"block \" 127.0.0.3\"", false, "' 127.0.0.3' is not an IPv4 address", "10.0.0.7\r\n10.0.0.9\r\n"},
      {"block 127.000.000.004 --temp", false, "'127.000.000.004' is not an IPv4 address", "10.0.0.7\r\n10.0.0.9\r\n"},
      {"block 10.0.0.8", true, "10.0.0.8 added", "10.0.0.7\r\n10.0.0.9\r\n10.0.0.8\r\n"},
      {"unblock 10.0.0.7", true, "10.0.0.7 removed from the permanent block list (", "10.0.0.9\r\n10.0.0.8\r\n"},
      {"unblock 10.0.0.7", false, "10.0.0.7 is not in the permanent block list", "10.0.0.9\r\n10.0.0.8\r\n"},
      {"unblock 10.0.0.8", true, "10.0.0.8 removed from the permanent block list", "10.0.0.9\r\n"},
      {"unblock 10.0.0.8 --temp", true, "10.0.0.8 removed from the temporary block list\n", "10.0.0.9\r\n"},
      {"kick 10.0.0.9 --temp", false, "wrong arguments for kick", "10.0.0.9\r\n"},
  };
  for (const Step& step : steps) {
    TControlReply reply = Run(step.request);
    EXPECT_EQ(reply.ok, step.ok) << step.request << ": " << reply.body;
    EXPECT_EQ(reply.body.rfind(step.answer, 0), 0u) << step.request << ": " << reply.body;
    // The file is compared after every step, so each change must be on disk by the time the
    // command answers.
    EXPECT_EQ(home.Read(file), step.fileAfter) << step.request;
  }
  EXPECT_TRUE(filter.IsBlockedIPaddr("10.0.0.9"));
  EXPECT_FALSE(filter.IsBlockedIPaddr("10.0.0.8"));

  // Unblocking means every entry of a list that a file gave twice; the other list still counts.
  ASSERT_TRUE(Run("stop").ok);  // saves the list, so the file is written after it
  // Written while stopped, so the next start loads the doubled entry and the permanent list counts
  // 2.
  home.Write(file, "10.0.0.5\r\n10.0.0.5\r\n");
  ASSERT_TRUE(Run("start").ok);
  ASSERT_EQ(filter.BlockIPList().Count(), 2);
  // The temporary list gets the same address, so it stays blocked once the permanent entries are
  // gone.
  ASSERT_TRUE(Run("block 10.0.0.5 --temp").ok);
  TControlReply reply = Run("unblock 10.0.0.5 --json");
  // removed counts both permanent entries, stillBlocked reflects the temporary entry, and the file
  // is saved empty.
  EXPECT_EQ(reply.body,
            "{\"ok\":true,\"address\":\"10.0.0.5\",\"list\":\"permanent\",\"removed\":2,\"stillBlocked\":true,\"saved\":true}\n");
  EXPECT_EQ(home.Read(file), "");
  EXPECT_TRUE(filter.IsBlockedIPaddr("10.0.0.5"));
}

TEST_F(ControlCommandsTest, BlockAndKickCloseTheAddresssConnections) {
  Start();
  int first = ConnectClient();
  int second = ConnectClient();
  // The text table starts with its ADDRESS and PORT header and includes a count line.
  TControlReply connections = Run("connections");
  ASSERT_TRUE(connections.ok);
  EXPECT_EQ(connections.body.rfind("ADDRESS    PORT", 0), 0u) << connections.body;
  EXPECT_NE(connections.body.find("2 connections\n"), std::string::npos) << connections.body;
  TControlReply json = Run("connections --json");
  EXPECT_NE(json.body.find("\"address\":\"127.0.0.1\""), std::string::npos) << json.body;
  EXPECT_NE(json.body.find("\"slot\":1,\"loggedIn\":false,\"pendingBytes\":0"), std::string::npos) << json.body;

  // One connection by its port, as the window's active list kicks it.
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // The client's own local port is the remote port the server sees, so IP:PORT names exactly this
  // connection.
  getsockname(second, reinterpret_cast<sockaddr*>(&local), &length);
  std::string secondName = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
  TControlReply one = Run("kick " + secondName + " --json");
  // closed is 1: first, from the same address, stays connected.
  EXPECT_EQ(one.body, "{\"ok\":true,\"address\":\"127.0.0.1\",\"port\":" + std::to_string(ntohs(local.sin_port)) +
                          ",\"closed\":1}\n");
  EXPECT_TRUE(ClosedByServer(second));
  // The count drops only once the loop has processed the close.
  EXPECT_TRUE(PumpUntil(loop, [&] { return frm->ConnectedClients() == 1; }));
  EXPECT_EQ(Run("kick " + secondName).body, "no connection from " + secondName + "\n");
  // A port that is empty, 0, above 65535 or not a number makes the whole argument invalid.
  for (const char* bad : {"kick 127.0.0.1:", "kick 127.0.0.1:0", "kick 127.0.0.1:65536", "kick 127.0.0.1:x"}) {
    TControlReply reply = Run(bad);
    EXPECT_FALSE(reply.ok) << bad;
    EXPECT_NE(reply.body.find("is not IP or IP:PORT"), std::string::npos) << bad;
  }

  int third = ConnectClient();
  // Without a port every remaining connection from the address is closed, first and third, hence
  // 2.
  TControlReply kick = Run("kick 127.0.0.1");
  ASSERT_TRUE(kick.ok) << kick.body;
  EXPECT_EQ(kick.body, "2 connections from 127.0.0.1 closed\n");
  EXPECT_TRUE(ClosedByServer(first));
  EXPECT_TRUE(ClosedByServer(third));
  EXPECT_TRUE(PumpUntil(loop, [&] { return frm->ConnectedClients() == 0; }));
  EXPECT_EQ(Run("kick 127.0.0.1").body, "no connection from 127.0.0.1\n");
  EXPECT_EQ(Run("connections").body, "0 connections\n");
  // The client descriptors belong to the test and are closed here whatever the server did.
  close(first);
  close(second);
  close(third);

  int fourth = ConnectClient();
  // A temporary block also closes the address's open connections, here only fourth.
  TControlReply block = Run("block 127.0.0.1 --temp");
  EXPECT_EQ(block.body, "127.0.0.1 added to the temporary block list; 1 connection closed\n");
  EXPECT_TRUE(ClosedByServer(fourth));
  close(fourth);
  ASSERT_TRUE(Run("unblock 127.0.0.1 --temp").ok);
}

TEST_F(ControlCommandsTest, PasswordsShowEachArchiveWithTheWindowsVerdict) {
  Start();
  std::string base = home.path().string() + "/";
  // One header line and one row per listed archive, four lines in all.
  TControlReply reply = Run("passwords");
  ASSERT_TRUE(reply.ok);
  std::vector<std::string> lines = SplitTextLines(reply.body);
  ASSERT_EQ(lines.size(), 4u) << reply.body;
  // Splits a row at runs of two or more blanks, so a single blank inside a cell stays: "a b  c"
  // gives "a b" and "c"; empty cells are dropped.
  auto row = [](const std::string& line) {
    std::vector<std::string> cells;
    std::string cell;
    for (size_t i = 0; i <= line.size(); ++i) {
      if (i == line.size() || (line[i] == ' ' && i + 1 < line.size() && line[i + 1] == ' ')) {
        if (!cell.empty()) cells.push_back(cell);
        cell.clear();
        while (i + 1 < line.size() && line[i + 1] == ' ') ++i;
      } else {
        cell += line[i];
      }
    }
    return cells;
  };
  using Cells = std::vector<std::string>;
  EXPECT_EQ(row(lines[0]), (Cells{"序号", "文件", "密码", "密码状态"}));
  // Each row gives the index, the full path under the client folder, the configured password and
  // the verdict text.
  EXPECT_EQ(row(lines[1]), (Cells{"0", base + "Resources/Data/good.pak", test::kGoodPakPassword, "密码正确"}));
  EXPECT_EQ(row(lines[2]), (Cells{"1", base + "Resources/Data/bad.pak", test::kBadPakPassword, "密码错误"}));
  EXPECT_EQ(row(lines[3]), (Cells{"2", base + "ZaverUI.Pak", "未知"}));  // listed, not there

  TControlReply json = Run("passwords --json");
  // In JSON the verdict comes both as a number and as the window's text.
  EXPECT_NE(json.body.find("{\"index\":1,\"file\":\"" + base + "Resources/Data/bad.pak\",\"password\":\"" +
                           test::kBadPakPassword + "\",\"verdict\":4,\"status\":\"密码错误\"}"),
            std::string::npos)
      << json.body;
}

TEST_F(ControlCommandsTest, PasswordsAreSetInPakTxtAndApplyAtTheNextDataReload) {
  // An archive whose name holds a blank, built with a password that starts with a dash.
  home.Write("Resources/Data/with space.pak", test::SmallArchive(2, "-dash pw"));
  Start();
  std::string base = home.path().string() + "/Resources/Data/";
  TResourcePakList& pak = frm->Context().pak;
  // The fixture's bad.pak does not open with its listed password at first.
  ASSERT_FALSE(pak.Find(base + "bad.pak")->PassWordOK());

  // The name is given relative to the folder and in other letter case, yet resolves to the listed
  // bad.pak.
  TControlReply set = Run(std::string("password Resources/Data/BAD.pak ") + test::kGoodPakPassword);
  ASSERT_TRUE(set.ok) << set.body;
  EXPECT_EQ(set.body, "password of " + base + "bad.pak set (" + home.path().string() +
                          "/Pak.txt saved): 密码正确; it applies at the next reload data or start\n");
  // Pak.txt holds one path|password pair per CRLF-ended line.
  EXPECT_NE(home.Read("Pak.txt").find(base + "bad.pak|" + test::kGoodPakPassword + "\r\n"), std::string::npos);
  EXPECT_FALSE(pak.Find(base + "bad.pak")->PassWordOK());  // archives open with their password
  // A data reload reopens the archives with the saved passwords.
  ASSERT_TRUE(Run("reload data").ok);
  EXPECT_TRUE(pak.Find(base + "bad.pak")->PassWordOK());

  // Quoted words: a name with a blank, a password that begins with "-".
  TControlReply quoted = Run("password \"" + base + "with space.pak\" \"-dash pw\" --json");
  EXPECT_EQ(quoted.body, "{\"ok\":true,\"file\":\"" + base + "with space.pak\",\"saved\":true,\"verdict\":1,"
                         "\"status\":\"密码正确\"}\n");
  // A wrong password is saved all the same, and answered as a failure that says so.
  TControlReply wrong = Run("password \"" + base + "with space.pak\" nope");
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.body, "password of " + base + "with space.pak set (" + home.path().string() +
                            "/Pak.txt saved), but the archive does not open with it: 密码错误\n");
  EXPECT_NE(home.Read("Pak.txt").find(base + "with space.pak|nope\r\n"), std::string::npos);
  // The JSON answer carries ok false and ends with the failing verdict's text.
  TControlReply wrongJson = Run("password \"" + base + "with space.pak\" nope --json");
  EXPECT_FALSE(wrongJson.ok);
  EXPECT_NE(wrongJson.body.find("\"ok\":false,"), std::string::npos) << wrongJson.body;
  EXPECT_NE(wrongJson.body.find("\"status\":\"密码错误\"}"), std::string::npos) << wrongJson.body;

  EXPECT_EQ(Run("password Resources/Data/none.pak x").body,
            "no archive " + base + "none.pak is listed (kesh-ctl passwords shows them)\n");
  // '|' is refused because it separates path from password in Pak.txt.
  EXPECT_EQ(Run("password Resources/Data/bad.pak a|b").body, "a password cannot hold '|'\n");
}

TEST_F(ControlCommandsTest, TheBlockListsAndEachProvidersFilesCanBeListed) {
  Start();
  ASSERT_TRUE(Run("block 10.0.0.1").ok);
  ASSERT_TRUE(Run("block 10.0.0.3 --temp").ok);
  // Permanent entries are listed in the order added, with the temporary one in its own list.
  ASSERT_TRUE(Run("block 10.0.0.2").ok);
  EXPECT_EQ(Run("blocked").body, "permanent (" + frm->IPaddrFilter().FileName() +
                                     "): 2\n  10.0.0.1\n  10.0.0.2\ntemporary: 1\n  10.0.0.3\n");
  EXPECT_EQ(Run("blocked --json").body,
            "{\"ok\":true,\"permanent\":[\"10.0.0.1\",\"10.0.0.2\"],\"temporary\":[\"10.0.0.3\"]}\n");

  std::string base = home.path().string() + "/";
  struct Case {
    const char* kind;
    std::string text;
  } cases[] = {
      {"map", base + "Map/m1.map\n1 file\n"},
      {"wav", base + "Wav/w1.wav\n1 file\n"},
      {"data", base + "Data/readme.txt\n1 file\n"},
      {"wzl", "0 files\n"},
      {"pak", base + "ZaverUI.Pak\n" + base + "Resources/Data/good.pak\n" + base + "Resources/Data/bad.pak\n3 files\n"},
  };
  for (const Case& c : cases) {
    // Each kind lists full paths and then a count line; wzl has only its count.
    TControlReply reply = Run(std::string("files ") + c.kind);
    EXPECT_TRUE(reply.ok) << c.kind;
    // The order of folder entries is the file system's; compare as sets of lines.
    std::vector<std::string> got = SplitTextLines(reply.body);
    std::vector<std::string> want = SplitTextLines(c.text);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.kind;
  }
  // An unknown kind is refused.
  EXPECT_FALSE(Run("files music").ok);
}

// A name stored in GBK bytes (a folder copied from Windows) is shown converted, so the text is
// readable and the JSON stays valid UTF-8.
TEST_F(ControlCommandsTest, NamesStoredInGbkAreListedConverted) {
  home.Write("Wav/\xD6\xD0\xCE\xC4.wav", "gbk");  // 中文.wav
  Start();
  const std::string base = home.path().string() + "/Wav/";
  // Two files now: the fixture's w1.wav and the one named in GBK.
  std::vector<std::string> got = SplitTextLines(Run("files wav").body);
  std::sort(got.begin(), got.end());
  std::vector<std::string> want = {"2 files", base + "w1.wav", base + "中文.wav"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  TControlReply json = Run("files wav --json");
  EXPECT_NE(json.body.find("\"" + base + "中文.wav\""), std::string::npos) << json.body;
  EXPECT_TRUE(IsValidUtf8(json.body));
}

TEST_F(ControlCommandsTest, ReloadsServeWhatIsFoundAndLogTheCountsBeforeAndAfter) {
  Start();
  // Added after the start, so each is counted only once its folder is reloaded.
  home.Write("Map/m2.map", "map two");
  home.Write("Data/more.txt", "more");
  home.Write("Resources/Wav/w2.wav", "wav two");
  struct Case {
    const char* request;
    const char* change;
  } cases[] = {
      {"reload map", "Pak 3 → 3, Wzl 0 → 0, Data 1 → 1, Map 1 → 2, Wav 1 → 1"},
      {"reload data", "Pak 3 → 3, Wzl 0 → 0, Data 1 → 2, Map 2 → 2, Wav 1 → 1"},
      {"reload wav", "Pak 3 → 3, Wzl 0 → 0, Data 2 → 2, Map 2 → 2, Wav 1 → 2"},
      {"reload all", "Pak 3 → 3, Wzl 0 → 0, Data 2 → 2, Map 2 → 2, Wav 2 → 2"},
  };
  // Each reload changes only its own counts: reload map moves Map from 1 to 2 and nothing else,
  // Resources/Wav counts under Wav, and reload all finds nothing new because every folder was
  // already reloaded.
  for (const Case& c : cases) {
    TControlReply reply = Run(c.request);
    ASSERT_TRUE(reply.ok) << c.request << ": " << reply.body;
    EXPECT_NE(reply.body.find(std::string("重新加载完成(kesh-ctl): ") + c.change), std::string::npos)
        << c.request << ":\n" << reply.body;
    // The same line reaches the printed log, not only the reply.
    EXPECT_TRUE(Printed(std::string("重新加载完成(kesh-ctl): ") + c.change)) << c.request;
  }
  // The new file is served at once: the reload initialised what it cleared.
  std::vector<std::string> names = frm->Context().data.Names();
  // Names and IsOpen share positions, so the found index asks whether that very file is open.
  auto found = std::find(names.begin(), names.end(), home.path().string() + "/Data/more.txt");
  ASSERT_NE(found, names.end());
  EXPECT_TRUE(frm->Context().data.IsOpen(static_cast<int>(found - names.begin())));

  // An unknown folder is refused with a text that begins "reload what?".
  EXPECT_EQ(Run("reload music").body.rfind("reload what?", 0), 0u);
  ASSERT_TRUE(Run("stop").ok);
  // Reloading needs a running service.
  TControlReply stopped = Run("reload all");
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ(stopped.body, "the service is not running\n");
}

TEST_F(ControlCommandsTest, StartStopAndReloadNeverNest) {
  Start();
  std::string inner;
  // RunExclusive holds the single slot that start, stop and reload share while its work runs, and
  // returns true here because the work did run.
  bool ran = host->Commands().RunExclusive([&] {
    inner = Run("stop").body;
    std::string refusal;
    // A reload given the name SIGHUP is refused the same way, through its out string and a false
    // result.
    EXPECT_FALSE(host->Commands().Reload(TReloadFolders::All, "SIGHUP", &refusal));
    EXPECT_EQ(refusal, "busy: another start, stop or reload is running");
    EXPECT_TRUE(Run("status").ok);  // reading is always fine
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(inner, "busy: another start, stop or reload is running\n");
  // The refused stop changed nothing.
  EXPECT_TRUE(frm->ServiceStarted());
  // The refused reload is logged together with the name it was given.
  EXPECT_TRUE(Printed("忽略重新加载(SIGHUP): busy"));
}

TEST_F(ControlCommandsTest, RequestsThatMakeNoSenseAreRefusedWithTheCommandList) {
  Start(false);
  struct Case {
    const char* request;
    const char* text;
    const char* json;
  } cases[] = {
      {"", "no command; the commands are:\n", "{\"ok\":false,\"error\":\"no command; the commands are:\\n"},
      {"fly", "unknown command 'fly'", "{\"ok\":false,\"error\":\"unknown command 'fly'"},
      {"status --verbose", "unknown option --verbose\n", "{\"ok\":false,\"error\":\"unknown option --verbose\"}\n"},
      {"block", "wrong arguments for block", "{\"ok\":false,\"error\":\"wrong arguments for block"},
      {"status now", "wrong arguments for status", "{\"ok\":false,\"error\":\"wrong arguments for status"},
      {"log --temp", "wrong arguments for log", "{\"ok\":false,\"error\":\"wrong arguments for log"},
      // The appended --json lands inside the open quote: the answer cannot know it was asked.
      {"kick \"10.0.0.1", "a quote is not closed\n", "a quote is not closed\n"},
      {"status \"--json\"", "wrong arguments for status", "{\"ok\":false,\"error\":\"wrong arguments for status"},
  };
  // Each request runs twice, as written and with --json appended; the JSON answer must be an error
  // object except where the open quote swallows the option.
  for (const Case& c : cases) {
    TControlReply text = Run(c.request);
    EXPECT_FALSE(text.ok) << c.request;
    EXPECT_EQ(text.body.rfind(c.text, 0), 0u) << c.request << ": " << text.body;
    TControlReply json = Run(std::string(c.request) + " --json");
    EXPECT_FALSE(json.ok) << c.request;
    EXPECT_EQ(json.body.rfind(c.json, 0), 0u) << c.request << ": " << json.body;
  }
  EXPECT_TRUE(Run("help").ok);
}

TEST_F(ControlCommandsTest, LogGivesTheRecentLinesAndFollowKeepsTheConnection) {
  // The options' first field is the control socket path, so this host also listens on that socket
  // and the log can be followed over it.
  Start(true, {home.File(kControlSocketName)});
  AddLogLine("a line to find");
  TControlReply recent = Run("log");
  ASSERT_TRUE(recent.ok);
  EXPECT_NE(recent.body.find("] a line to find\n"), std::string::npos);
  EXPECT_NE(recent.body.find("服务器启动成功..."), std::string::npos);
  // A plain log answer does not keep the connection; follow stays unset.
  EXPECT_FALSE(recent.follow);

  // Over the socket: the recent lines, then each new one as it is shown.
  ControlPeer follower;
  ASSERT_TRUE(follower.Connect(home.File(kControlSocketName)));
  // -f asks to keep the connection and send each new line; --json makes every line an object with
  // a line field.
  follower.Send("log -f --json\n");
  // Waits until the server counts the follower, or the line below could be shown before it is
  // registered.
  ASSERT_TRUE(PumpUntil(loop, [&] { return host->Server().FollowerCount() == 1; }));
  AddLogLine("later \"quoted\"");
  // Showing the lines is what passes them on to the follower.
  frm->ShowLogLines();
  EXPECT_TRUE(PumpUntil(loop, [&] {
    follower.Take();
    // Quotes inside the logged line arrive escaped in the JSON.
    return follower.Received().find("later \\\"quoted\\\"\"}\n") != std::string::npos;
  })) << follower.Received();
  // The answer starts with OK, then the recent lines as objects, the earlier test line among them.
  EXPECT_EQ(follower.Received().rfind("OK\n{\"line\":\"[", 0), 0u);
  EXPECT_NE(follower.Received().find("] a line to find\"}\n"), std::string::npos);
}

TEST_F(ControlCommandsTest, AFollowerOfTheRealLogThatNeverReadsIsCutOff) {
  Start(true, {home.File(kControlSocketName)});
  ControlPeer stuck;
  ASSERT_TRUE(stuck.Connect(home.File(kControlSocketName)));
  stuck.Send("log -f\n");
  ASSERT_TRUE(PumpUntil(loop, [&] { return host->Server().FollowerCount() == 1; }));
  // Lines of 2000 bytes, up to 5000 of them (10 MB), stopping as soon as the server drops the
  // follower that never reads.
  std::string filler(2000, 'x');
  for (int i = 0; i < 5000 && host->Server().FollowerCount() == 1; ++i) {
    AddLogLine(filler);
    if (i % 50 == 0) loop.RunOnce(0);  // the main timer shows the lines
  }
  // The follower is cut off and its slowness logged as 日志跟随连接读取过慢.
  EXPECT_TRUE(PumpUntil(loop, [&] { return host->Server().FollowerCount() == 0; }));
  EXPECT_TRUE(Printed("日志跟随连接读取过慢"));
  stuck.Take();
  // The peer sees its connection ended.
  EXPECT_TRUE(stuck.Ended());
  // The service and the control socket go on.
  EXPECT_TRUE(frm->ServiceStarted());
  ControlPeer next;
  ASSERT_TRUE(next.Connect(home.File(kControlSocketName)));
  next.Send("status\n");
  // A fresh control connection is still answered with OK.
  EXPECT_EQ(AnswerOf(loop, next).rfind("OK\n", 0), 0u);
}

TEST_F(ControlCommandsTest, AStatusLineIsLoggedOnTheTimerWhileTheServiceRuns) {
  TControlHost::TOptions options;
  // A 20 ms interval makes the status line appear within a few loop passes.
  options.statusLogIntervalMs = 20;
  Start(true, options);
  frm->Timer1Timer();
  ASSERT_TRUE(PumpUntil(loop, [&] { return Printed("状态: "); }));
  // The line gathers the client count, the sent and pending bytes and the speed, whose value is
  // left unchecked.
  std::string expected = "状态: 连接用户: 0 已发送数据:(Data: 0.0 MB) (Map: 0.0 MB) (Wav: 0.0 MB) "
                         "待发送数据:(Data: 0.0 MB) (Map: 0.0 MB) (Wav: 0.0 MB) 速度: ";
  bool matched = false;
  for (const std::string& line : printed) matched = matched || line.find(expected) != std::string::npos;
  EXPECT_TRUE(matched);

  // Stopped: no status lines.
  ASSERT_TRUE(Run("stop").ok);
  printed.clear();
  // Called directly while stopped, it logs nothing.
  host->LogStatus();
  EXPECT_FALSE(Printed("状态: "));
}

}  // namespace
}  // namespace kesh
