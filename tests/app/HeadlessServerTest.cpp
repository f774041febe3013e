// The built server running headless as a child process on a temporary home, operated with the
// built kesh-ctl: status, start and stop, block lists and their file, kicks, passwords, a log
// follower, the bounds of the control socket, SIGHUP and SIGTERM, and the configuration check.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <filesystem>
#include <thread>

#include "admin/IPaddrFilter.h"
#include "app/ChildProcess.h"
#include "control/ControlServer.h"
#include "control/CtlFixtures.h"
#include "platform/Files.h"
#include "support/LoopbackPort.h"

namespace kesh {
namespace {

using test::ChildProgram;
using test::CtlProgram;
using test::ProgramResult;
using test::RunProgram;
using test::ServerProgram;

// The line Launch and the log follower wait for before anything is asked of the server; until it
// appears, the service may not be listening yet.
constexpr const char* kStarted = "服务器启动成功...";
// Polling bounds shared by every wait loop here: 20 ms between tries and 500 tries, so about 10
// seconds plus the time each try itself takes.
constexpr int kWaitStepMs = 20;
constexpr int kMaxWaitRounds = 500;

// A blocking Unix-socket connection with bounded reads, for what kesh-ctl would not send.
class RawControlConnection {
 public:
  // The 10 second receive timeout bounds every later read, so ReadToEnd cannot hang on a server
  // that never answers. The address is zero-filled and strncpy copies at most one byte less than
  // sun_path, so the path always ends with a zero byte. A long path is cut short rather than left
  // unterminated. A failed connect does not throw; it is only recorded for Connected.
  explicit RawControlConnection(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  // Closing on destruction is what lets the overlong block and quiet.clear() below drop their
  // connections at once.
  ~RawControlConnection() { close(fd_); }
  bool Connected() const { return connected_; }
  // MSG_NOSIGNAL turns a write to a peer that already closed into an EPIPE error instead of a
  // SIGPIPE that would end the whole test process. The result is not checked; ReadToEnd shows what
  // the server made of it.
  void Send(const std::string& text) { send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  // Everything up to the end of the stream (a reset after the answer ends it too).
  std::string ReadToEnd() {
    std::string all;
    char buffer[4096];
    while (true) {
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      // Zero is an orderly end of stream. A negative value is an error, including a reset or the
      // 10 second timeout. Both stop the loop and return whatever arrived so far.
      if (n <= 0) return all;
      all.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Each test gets a fresh temporary home holding a client folder, and at most one server child kept
// in server, started either by Launch or directly when the test needs its own environment or
// expects a failed start.
class HeadlessServer : public ::testing::Test {
 protected:
  // Every test starts from this folder; tests that need a different listening port rewrite it
  // afterwards, as the journal test does.
  void SetUp() override { test::WriteClientFolder(home); }

  // The second wait matters: commands sent through Ctl need the control socket, and it is
  // announced after the start line. A failed ASSERT here returns from Launch only, so the calling
  // test goes on and its later checks fail as well.
  void Launch() {
    server = std::make_unique<ChildProgram>(
        std::vector<std::string>{ServerProgram(), "--headless", "--home", home.path().string()}, output.File("server.out"));
    ASSERT_TRUE(server->WaitForOutput(kStarted)) << server->Output();
    ASSERT_TRUE(server->WaitForOutput("控制接口: ")) << server->Output();
  }
  // The program and --home go first, and the test's words follow unchanged, so a test may put
  // --json before or after the command.
  ProgramResult Ctl(std::vector<std::string> args) {
    args.insert(args.begin(), {CtlProgram(), "--home", home.path().string()});
    return RunProgram(args);
  }
  // Repeats `status` until its first line (the status bar, refreshed once a second) reads `panels`.
  ProgramResult StatusShowing(const std::string& panels) {
    ProgramResult result;
    for (int round = 0; round < kMaxWaitRounds; ++round) {
      result = Ctl({"status"});
      // rfind with position 0 is a prefix test. Appending the newline makes the whole first line
      // match, not a longer line that merely starts the same way. If no round matches, the last
      // result is returned so the caller's check prints what was actually shown.
      if (result.out.rfind(panels + "\n", 0) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
    }
    return result;
  }
  // The port is read from the JSON status by skipping the seven characters of "port": and letting
  // stoi stop at the first non-digit; for example "port":7100, gives 7100. It returns 0 when the
  // key is absent, and stoi throws when no digits follow.
  int ListeningPort() {
    ProgramResult status = Ctl({"status", "--json"});
    size_t at = status.out.find("\"port\":");
    return at == std::string::npos ? 0 : std::stoi(status.out.substr(at + 7));
  }
  // A TCP client of the service; -1 when it cannot connect.
  int ConnectClient(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  // The control socket lives in the home, which is how kesh-ctl --home finds it.
  std::string SocketPath() const { return home.File(kControlSocketName); }

  test::TempDir home;
  // The server's standard output is captured into a file here, which WaitForOutput and Output read
  // back.
  test::TempDir output;  // outside the home, so the server never lists its own output
  std::unique_ptr<ChildProgram> server;
};

TEST_F(HeadlessServer, StatusStartAndStopThroughKeshCtl) {
  Launch();
  // The status bar is refreshed once a second, so the first status right after the start may still
  // show older panels.
  ProgramResult status = StatusShowing("0 | 已启动 | 连接用户: 0 | 0.00 KB/s");
  ASSERT_EQ(status.exitCode, 0) << status.err;
  std::vector<std::string> lines = SplitTextLines(status.out);
  ASSERT_GE(lines.size(), 4u) << status.out;
  EXPECT_EQ(lines[0], "0 | 已启动 | 连接用户: 0 | 0.00 KB/s");
  EXPECT_EQ(lines[1], "已发送数据:(Data: 0.0 MB) (Map: 0.0 MB) (Wav: 0.0 MB)");
  EXPECT_EQ(lines[2], "待发送数据:(Data: 0.0 MB) (Map: 0.0 MB) (Wav: 0.0 MB)");
  EXPECT_NE(status.out.find("\nclients    0\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("\nfiles      Pak 3, Wzl 0, Data 1, Map 1, Wav 1\n"), std::string::npos) << status.out;

  ProgramResult stop = Ctl({"stop"});
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  EXPECT_NE(stop.out.find("服务停止成功..."), std::string::npos) << stop.out;
  // The control socket outlives a stopped service: status still answers and only the second panel
  // changes.
  EXPECT_EQ(StatusShowing("0 | 未启动 | 连接用户: 0 | 0.00 KB/s").out.rfind("0 | 未启动", 0), 0u);
  ProgramResult again = Ctl({"stop"});
  // A second stop is a refusal by the server, so the exit code is 1 with the reason on standard
  // error and nothing on standard output.
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.err, "the service is not running\n");
  EXPECT_EQ(again.out, "");

  // Both places for --json are tried: before the command here and after it below.
  ProgramResult start = Ctl({"--json", "start"});
  EXPECT_EQ(start.exitCode, 0) << start.out << start.err;
  EXPECT_EQ(start.out.rfind("{\"ok\":true,\"started\":true,", 0), 0u) << start.out;
  ProgramResult twice = Ctl({"start", "--json"});
  EXPECT_EQ(twice.exitCode, 1);
  EXPECT_EQ(twice.out, "{\"ok\":false,\"error\":\"the service is already running\"}\n");
}

// kesh-ctl's exit status: usage errors are found before the server is asked (2 with or without
// one, a single line that points at --help); otherwise 3 without a server, 1 when the server
// refuses or the command fails, 0 when done. With --json every error is JSON on standard output.
TEST_F(HeadlessServer, KeshCtlExitCodesWithAndWithoutAServer) {
  // These are kesh-ctl's exit codes as the comment above the test describes them; each case lists
  // its code with no server and with one.
  constexpr int kOk = 0, kFailed = 1, kUsage = 2, kUnreachable = 3;
  struct Case {
    std::vector<std::string> args;
    int withoutServer;
    int withServer;
    const char* says;  // in the refusal or usage error (text mode), or null
  } cases[] = {
      {{"status"}, kUnreachable, kOk, nullptr},
      {{"files", "pak"}, kUnreachable, kOk, nullptr},
      {{"--help"}, kOk, kOk, nullptr},
      {{"help"}, kOk, kOk, nullptr},
      {{}, kUsage, kUsage, "no command"},
      {{"fly"}, kUsage, kUsage, "unknown command 'fly'"},
      {{"status", "--verbose"}, kUsage, kUsage, "unknown option --verbose"},
      {{"status", "now"}, kUsage, kUsage, "status takes 0 arguments, not 1"},
      {{"block"}, kUsage, kUsage, "block takes 1 argument, not 0"},
      {{"password", "Resources/Data/bad.pak"}, kUsage, kUsage, "password takes 2 arguments, not 1"},
      {{"files", "foo"}, kUsage, kUsage, "files takes one of data, map, wav, wzl, pak, not 'foo'"},
      {{"reload", "everything"}, kUsage, kUsage, "reload takes one of data, map, wav, all"},
      {{"log", "--temp"}, kUsage, kUsage, "log does not take --temp"},
      {{"status", "-f"}, kUsage, kUsage, "status does not take -f"},
      {{"kick", "-x"}, kUsage, kUsage, "unknown option -x"},
      {{"status", "--timeout"}, kUsage, kUsage, "--timeout needs a value"},
      {{"start"}, kUnreachable, kFailed, "already running"},
      {{"password", "Resources/Data/none.pak", "x"}, kUnreachable, kFailed, "no archive"},
      {{"password", "Resources/Data/bad.pak", "-wrong"}, kUnreachable, kFailed, "密码错误"},
  };
  // An empty home with no socket in it, so every command that needs a server ends with code 3
  // here.
  test::TempDir nowhere;
  // --json is appended last, after the case's own arguments.
  auto run = [](const std::string& folder, const std::vector<std::string>& args, bool json) {
    std::vector<std::string> argv = {CtlProgram(), "--home", folder};
    argv.insert(argv.end(), args.begin(), args.end());
    if (json) argv.push_back("--json");
    return RunProgram(argv);
  };
  // The first pass runs against the empty folder. The server is launched only before the second
  // pass, and every case then runs again against the live home.
  for (bool live : {false, true}) {
    if (live) Launch();
    const std::string where = live ? home.path().string() : nowhere.path().string();
    for (const Case& c : cases) {
      std::string joined;
      for (const std::string& arg : c.args) joined += " " + arg;
      SCOPED_TRACE((live ? "server:" : "no server:") + joined);
      const int want = live ? c.withServer : c.withoutServer;
      ProgramResult text = run(where, c.args, false);
      EXPECT_EQ(text.exitCode, want) << text.out << text.err;
      // A usage error is one line on standard error that points at kesh-ctl --help, with nothing
      // on standard output.
      if (want == kUsage) {
        EXPECT_EQ(SplitTextLines(text.err).size(), 1u) << text.err;
        EXPECT_NE(text.err.find("kesh-ctl --help"), std::string::npos) << text.err;
        EXPECT_TRUE(text.out.empty()) << text.out;
      }
      // The expected phrase is checked only when the command is refused or fails; for cases
      // expected to succeed it is null.
      if ((want == kUsage || want == kFailed) && c.says != nullptr) {
        EXPECT_NE(text.err.find(c.says), std::string::npos) << text.err;
      }
      // The case with no arguments and both help forms are not repeated with --json.
      if (c.args.empty() || c.args[0] == "--help" || c.args[0] == "help") continue;
      ProgramResult json = run(where, c.args, true);
      EXPECT_EQ(json.exitCode, want) << json.out << json.err;
      // In JSON mode success begins with "ok":true and every failure with "ok":false, while
      // standard error stays empty.
      EXPECT_EQ(json.out.rfind(want == kOk ? "{\"ok\":true" : "{\"ok\":false,", 0), 0u) << json.out << json.err;
      EXPECT_TRUE(json.err.empty()) << json.err;
    }
  }
  // The wrong password is in Pak.txt all the same.
  EXPECT_NE(home.Read("Pak.txt").find("bad.pak|-wrong\r\n"), std::string::npos) << home.Read("Pak.txt");
}

// Under systemd (standard output is the stream JOURNAL_STREAM names) every line starts with its
// syslog priority; a start that fails is an error, its message too.
TEST_F(HeadlessServer, UnderTheJournalEachLineCarriesItsPriority) {
  // Holding this port busy makes the server's start fail, which the test needs in order to see
  // error lines. The client folder is rewritten with that port.
  test::TakenLoopbackPort taken;
  test::WriteClientFolder(home, taken.Port());

  const std::string outFile = output.File("journal.out");
  // The file is created empty first so stat can read the device and inode that the server's
  // standard output will have. The test relies on ChildProgram writing into this same file.
  output.Write("journal.out", "");
  struct stat info {};
  ASSERT_EQ(stat(outFile.c_str(), &info), 0);
  // The value is formed as device:inode, for example 2049:131075.
  const std::string stream = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  // Set only around the construction so that this child inherits it, and unset at once so later
  // children of this process do not.
  setenv("JOURNAL_STREAM", stream.c_str(), 1);
  server = std::make_unique<ChildProgram>(
      std::vector<std::string>{ServerProgram(), "--headless", "--home", home.path().string()}, outFile);
  unsetenv("JOURNAL_STREAM");
  ASSERT_TRUE(server->WaitForOutput("服务器启动失败...\n")) << server->Output();
  // The control interface still comes up after the service failed to start, so that line marks the
  // end of the start's output.
  ASSERT_TRUE(server->WaitForOutput("控制接口: ")) << server->Output();
  std::vector<std::string> lines = SplitTextLines(server->Output());
  bool failedStart = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    // Four bytes is the length of the shortest prefix checked below, such as <3>[.
    ASSERT_GE(lines[i].size(), 4u);
    // Log lines carry their stamp; the reason the program ends with (standard error) is an error.
    EXPECT_TRUE(lines[i].starts_with("<3>[") || lines[i].starts_with("<4>[") || lines[i].starts_with("<6>[") ||
                lines[i].starts_with("<3>kesh-update-server: the service could not start: "));
    // Both the failure line and the line after it, which carries its reason, must be errors
    // (priority 3).
    if (lines[i].find("] 服务器启动失败...") != std::string::npos) {
      failedStart = true;
      EXPECT_TRUE(lines[i].starts_with("<3>["));
      ASSERT_LT(i + 1, lines.size());
      EXPECT_TRUE(lines[i + 1].starts_with("<3>[")) << lines[i + 1];
    }
    if (lines[i].find("] 正在启动服务器...") != std::string::npos) {
      EXPECT_TRUE(lines[i].starts_with("<6>["));
    }
  }
  // This guards against the loop passing simply because no failure line was ever printed.
  EXPECT_TRUE(failedStart);
}

// Under systemd with Type=notify: READY=1 once clients can connect, STOPPING=1 at the stop signal.
TEST_F(HeadlessServer, TellsItsServiceManagerWhenItIsReadyAndWhenItStops) {
  // A leading @ names a Linux abstract socket. sun_path[0] stays zero and the rest is copied
  // without the @, and the length passed to bind is the offset of sun_path plus name.size(). For a
  // name of 19 characters, that covers the zero byte and 18 copied bytes. The pid keeps test runs
  // from sharing a name.
  const std::string name = "@kesh-test-ready-" + std::to_string(getpid());
  const int manager = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data() + 1, name.size() - 1);
  ASSERT_EQ(bind(manager, reinterpret_cast<sockaddr*>(&address),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())),
            0);
  timeval timeout{20, 0};  // bounds the wait for a message that never comes
  setsockopt(manager, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // Each recv takes one whole datagram, that is one notification. A timeout or error gives an
  // empty string, which fails the comparison that follows instead of hanging.
  auto receive = [manager] {
    char buffer[512];
    ssize_t n = recv(manager, buffer, sizeof buffer, 0);
    return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
  };

  setenv("NOTIFY_SOCKET", name.c_str(), 1);
  server = std::make_unique<ChildProgram>(
      std::vector<std::string>{ServerProgram(), "--headless", "--home", home.path().string()}, output.File("server.out"));
  unsetenv("NOTIFY_SOCKET");
  // The first message must be the ready one, and the listening address is part of it.
  const std::string ready = receive();
  ASSERT_EQ(ready.rfind("READY=1\nSTATUS=listening on 127.0.0.1:", 0), 0u) << ready << server->Output();
  // Ready means listening: a client connects at once.
  const int port = std::stoi(ready.substr(ready.rfind(':') + 1));
  const int client = ConnectClient(port);
  EXPECT_GE(client, 0);
  if (client >= 0) close(client);
  EXPECT_TRUE(server->WaitForOutput("服务器启动成功..."));

  server->Signal(SIGTERM);
  // SIGTERM must be answered with this message before the process exits with code 0.
  EXPECT_EQ(receive(), "STOPPING=1");
  EXPECT_EQ(server->Wait(), 0);
  close(manager);
}

// kesh-fetch names each reply code and reads a summary's entry count and an archive's generation.
TEST_F(HeadlessServer, KeshFetchNamesReplyCodesAndReadsSummaries) {
  Launch();
  // The fetch tool is given the port the running server reports, since the client folder decides
  // which port it is.
  const std::string port = std::to_string(ListeningPort());
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> lines;  // its output begins with these
  } cases[] = {
      {{"file", "Data/readme.txt"}, 0, {"code 203 packed by the server, body "}},
      {{"file", "Data/none.txt"}, 1, {"code 206 not available, body 0 bytes, checksum ok"}},
      {{"summary", "Resources/Data/good.pak"}, 0, {"code 202 stored data, body 153 bytes, checksum ok", "entries 1, generation 2"}},
      // Opened with a wrong password: no entries, the generation all the same.
      {{"summary", "Resources/Data/bad.pak"}, 1, {"code 206 not available, body 56 bytes, checksum ok", "entries 0, generation 3"}},
      {{"summary", "Data/none.wzl"}, 1, {"code 206 not available, body 4 bytes, checksum ok", "entries 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<std::string> argv = {test::FetchProgram(), "--port", port};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProgramResult fetched = RunProgram(argv);
    EXPECT_EQ(fetched.exitCode, c.exitCode) << fetched.err;
    std::vector<std::string> lines = SplitTextLines(fetched.out);
    ASSERT_GE(lines.size(), c.lines.size()) << fetched.out;
    // Each expected line only has to be a prefix of the matching output line, so sizes and
    // checksums after it may vary.
    for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.lines[i], 0), 0u) << lines[i];
  }
}

TEST_F(HeadlessServer, BlockUnblockWithTheFileAndKick) {
  Launch();
  int port = ListeningPort();
  ASSERT_GT(port, 0);

  ProgramResult block = Ctl({"block", "10.20.30.40"});
  EXPECT_EQ(block.exitCode, 0) << block.err;
  // A permanent block is written to the file with a CRLF line end; the --temp block that follows
  // leaves the file unchanged.
  EXPECT_EQ(home.Read(kBlockIPListFileName), "10.20.30.40\r\n");
  EXPECT_EQ(Ctl({"block", "10.20.30.41", "--temp"}).exitCode, 0);
  EXPECT_EQ(home.Read(kBlockIPListFileName), "10.20.30.40\r\n");
  EXPECT_EQ(Ctl({"block", "300.1.1.1"}).exitCode, 2);  // a usage error, refused before the server is asked
  EXPECT_EQ(Ctl({"unblock", "10.20.30.40"}).exitCode, 0);
  EXPECT_EQ(home.Read(kBlockIPListFileName), "");
  // Unblocking an address that is no longer listed is a failure (1), not a usage error.
  EXPECT_EQ(Ctl({"unblock", "10.20.30.40"}).exitCode, 1);

  // Kick: the client's connection is closed by the server.
  int client = ConnectClient(port);
  ASSERT_GE(client, 0);
  ProgramResult listed;
  // The server registers a client in its own time, so connections is polled until it counts one.
  for (int round = 0; round < kMaxWaitRounds; ++round) {
    listed = Ctl({"connections"});
    if (listed.out.find("1 connection\n") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
  }
  EXPECT_NE(listed.out.find("127.0.0.1"), std::string::npos) << listed.out;
  ProgramResult kick = Ctl({"kick", "127.0.0.1"});
  EXPECT_EQ(kick.exitCode, 0) << kick.err;
  EXPECT_EQ(kick.out, "1 connection from 127.0.0.1 closed\n");
  char byte;
  // Thanks to ConnectClient's 10 second timeout, a kick that did not happen shows up as -1 here
  // rather than a hang.
  EXPECT_EQ(recv(client, &byte, 1, 0), 0);  // end of stream, not a timeout
  close(client);

  // Blocked permanently: a new connection is refused, and the file holds the address.
  ASSERT_EQ(Ctl({"block", "127.0.0.1"}).exitCode, 0);
  EXPECT_EQ(home.Read(kBlockIPListFileName), "127.0.0.1\r\n");
  // A blocked client's TCP connect still succeeds. The server then closes the connection, so recv
  // sees end of stream and the filter logs the address.
  int refused = ConnectClient(port);
  ASSERT_GE(refused, 0);
  EXPECT_EQ(recv(refused, &byte, 1, 0), 0);
  close(refused);
  EXPECT_TRUE(server->WaitForOutput("过滤连接: 127.0.0.1"));
}

TEST_F(HeadlessServer, PasswordsShowTheVerdictOfEachArchiveAndCanBeSet) {
  // It is written before Launch so the start lists it. The blank in the name and the password
  // starting with - test how kesh-ctl passes its arguments.
  home.Write("Resources/Data/with space.pak", test::SmallArchive(2, "-a b"));
  Launch();
  ProgramResult passwords = Ctl({"passwords"});
  ASSERT_EQ(passwords.exitCode, 0) << passwords.err;
  std::vector<std::string> lines = SplitTextLines(passwords.out);
  // One header line and one line for each of four archives.
  ASSERT_EQ(lines.size(), 5u) << passwords.out;
  EXPECT_EQ(lines[0].rfind("序号  文件", 0), 0u);
  EXPECT_NE(lines[1].find("good.pak"), std::string::npos);
  // Each of these CJK characters takes 3 bytes in UTF-8, so the last 12 bytes are the
  // four-character verdict. The two-character verdict below is 6 bytes.
  EXPECT_EQ(lines[1].substr(lines[1].size() - 12), "密码正确");
  EXPECT_NE(lines[2].find("bad.pak"), std::string::npos);
  EXPECT_EQ(lines[2].substr(lines[2].size() - 12), "密码错误");
  // Archives without a line are appended in the order the start listed them.
  EXPECT_NE(lines[3].find("ZaverUI.Pak"), std::string::npos);
  EXPECT_EQ(lines[3].substr(lines[3].size() - 6), "未知");  // listed, not there
  EXPECT_NE(lines[4].find("with space.pak"), std::string::npos);
  EXPECT_EQ(lines[4].substr(lines[4].size() - 12), "密码错误");  // the default password

  // Set through kesh-ctl (the name has a blank, the password begins with "-"), applied by a reload.
  ProgramResult set = Ctl({"password", "Resources/Data/with space.pak", "-a b"});
  EXPECT_EQ(set.exitCode, 0) << set.err;
  EXPECT_NE(set.out.find("with space.pak set ("), std::string::npos) << set.out;
  EXPECT_NE(set.out.find("): 密码正确; it applies"), std::string::npos) << set.out;
  // bad.pak gets the good password too. The reload applies both, and the start's earlier
  // wrong-password line for bad.pak stays in the output.
  ASSERT_EQ(Ctl({"password", "Resources/Data/bad.pak", test::kGoodPakPassword}).exitCode, 0);
  ASSERT_EQ(Ctl({"reload", "data"}).exitCode, 0);
  EXPECT_NE(server->Output().find("密码错误:" + home.path().string() + "/Resources/Data/bad.pak"), std::string::npos)
      << "the start opened bad.pak with the wrong password";
  ProgramResult files = Ctl({"--json", "files", "pak"});
  EXPECT_NE(files.out.find("with space.pak"), std::string::npos) << files.out;
  // After the reload no archive is left with a wrong password.
  std::string after = Ctl({"passwords"}).out;
  EXPECT_EQ(after.find("密码错误"), std::string::npos) << after;
}

TEST_F(HeadlessServer, LogFollowStreamsNewLinesUntilTheServerStops) {
  Launch();
  // A second child runs log -f against the same home, with its output in its own file.
  ChildProgram follower({CtlProgram(), "--home", home.path().string(), "log", "-f"}, output.File("follow.out"));
  ASSERT_TRUE(follower.WaitForOutput(kStarted)) << follower.Output();  // the recent lines first
  // A temporary block leaves no file behind but logs the control command, and the follower must
  // stream that line.
  ASSERT_EQ(Ctl({"block", "10.9.9.9", "--temp"}).exitCode, 0);
  EXPECT_TRUE(follower.WaitForOutput("控制命令: block 10.9.9.9 --temp")) << follower.Output();

  // Plain log returns the recent lines, which include the command just logged.
  ProgramResult recent = Ctl({"log"});
  EXPECT_NE(recent.out.find("控制命令: block 10.9.9.9 --temp"), std::string::npos);

  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0);
  // The follower exits with code 0 on its own when the server closes the stream; if it did not,
  // Wait would block.
  EXPECT_EQ(follower.Wait(), 0);  // the stream ended with the server
  // Either of the two stop lines may be the last one the follower receives before the stream ends.
  EXPECT_TRUE(follower.Output().find("服务停止成功...") != std::string::npos ||
              follower.Output().find("收到停止信号") != std::string::npos)
      << follower.Output();
  // The server removes its control socket on a normal exit.
  EXPECT_FALSE(std::filesystem::exists(SocketPath()));
}

TEST_F(HeadlessServer, TheControlSocketRefusesOverlongLinesAndTooManyConnections) {
  Launch();
  {
    // The scope closes this connection before the quiet ones open, so it does not count against
    // the limit.
    RawControlConnection overlong(SocketPath());
    ASSERT_TRUE(overlong.Connected());
    // Twice the limit, followed by a newline, so the line is over the limit however the server
    // counts it.
    overlong.Send(std::string(TControlServer::kMaxRequestBytes * 2, 's') + "\n");
    EXPECT_EQ(overlong.ReadToEnd(), "ERROR\nrequest line too long (at most " +
                                        std::to_string(TControlServer::kMaxRequestBytes) + " bytes)\n");
  }
  std::vector<std::unique_ptr<RawControlConnection>> quiet;
  // Exactly the limit is opened, and none of them sends anything.
  for (int i = 0; i < TControlServer::kMaxConnections; ++i) {
    quiet.push_back(std::make_unique<RawControlConnection>(SocketPath()));
    ASSERT_TRUE(quiet.back()->Connected());
  }
  // The server takes them in its own time; the next one is refused once all are taken.
  ProgramResult refused;
  // Status is retried until the server has taken all of them and refuses with code 1.
  for (int round = 0; round < kMaxWaitRounds; ++round) {
    refused = Ctl({"status"});
    if (refused.exitCode == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
  }
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "too many control connections (at most " + std::to_string(TControlServer::kMaxConnections) + ")\n");
  // Closing all of them frees the slots; status is retried because the server notices the closes
  // in its own time.
  quiet.clear();
  ProgramResult served;
  for (int round = 0; round < kMaxWaitRounds; ++round) {
    served = Ctl({"status"});
    if (served.exitCode == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
  }
  EXPECT_EQ(served.exitCode, 0) << served.err;
}

TEST_F(HeadlessServer, SighupReloadsTheFoldersAndLogsWhatChanged) {
  Launch();
  // Files added after the start: one map and two wavs, so the reload should log Map 1 → 2 and Wav
  // 1 → 3.
  home.Write("Map/m2.map", "map two");
  home.Write("Wav/w2.wav", "wav two");
  home.Write("Wav/w3.wav", "wav three");
  server->Signal(SIGHUP);
  EXPECT_TRUE(server->WaitForOutput("重新加载完成(SIGHUP): Pak 3 → 3, Wzl 0 → 0, Data 1 → 1, Map 1 → 2, Wav 1 → 3"))
      << server->Output();
  ProgramResult status = Ctl({"status"});
  EXPECT_NE(status.out.find("files      Pak 3, Wzl 0, Data 1, Map 2, Wav 3\n"), std::string::npos) << status.out;
  // The process must still be alive after SIGHUP, since the signal reloads rather than stops.
  EXPECT_TRUE(server->Running());  // a reload, not a stop

  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0);
  EXPECT_NE(server->Output().find("服务停止成功..."), std::string::npos);
}

TEST_F(HeadlessServer, WithoutItsControlSocketTheServiceStillRuns) {
  // A regular file is placed where the control socket would go. The server must start its service
  // anyway and leave the file alone.
  home.Write(kControlSocketName, "not a socket");
  server = std::make_unique<ChildProgram>(
      std::vector<std::string>{ServerProgram(), "--headless", "--home", home.path().string()}, output.File("server.out"));
  ASSERT_TRUE(server->WaitForOutput(kStarted)) << server->Output();
  EXPECT_NE(server->Output().find("控制接口启动失败: " + SocketPath() + " exists and is not a socket"), std::string::npos)
      << server->Output();
  ProgramResult ctl = Ctl({"status"});
  // Code 3: the path exists but nothing listens on it.
  EXPECT_EQ(ctl.exitCode, 3);
  EXPECT_NE(ctl.err.find("nothing listens on"), std::string::npos) << ctl.err;
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0);
  // The file is still there and unchanged after the server exits.
  EXPECT_EQ(home.Read(kControlSocketName), "not a socket");

  // --socket names the socket path directly; a path that does not exist also gives 3.
  ProgramResult missing = RunProgram({CtlProgram(), "--socket", home.File("none.sock"), "status"});
  EXPECT_EQ(missing.exitCode, 3);
  EXPECT_EQ(RunProgram({CtlProgram()}).exitCode, 2);
  // --home and --socket together are a usage error.
  EXPECT_EQ(RunProgram({CtlProgram(), "--home", "a", "--socket", "b", "status"}).exitCode, 2);
}

// --check on a good home, then on homes each broken in one way.
TEST_F(HeadlessServer, CheckExitsNonZeroExactlyWhenSomethingWouldKeepTheServiceFromServing) {
  // Held busy for the port-taken case only; the other homes use freePort.
  test::TakenLoopbackPort taken;
  std::string takenPort = std::to_string(taken.Port());
  const int freePort = test::FreeLoopbackPort();  // for the good homes

  using Home = const test::TempDir&;
  // The absolute folder of the archives, since Pak.txt lines name archives by their full path.
  auto base = [](Home h) { return h.path().string() + "/Resources/Data/"; };
  // A minimal Config.ini with only the listening address, the port, and the password dialog turned
  // off.
  auto config = [](const std::string& port) {
    return "[Setup]\r\nServerAddr=127.0.0.1\r\nServerPort=" + port + "\r\nShowSetPakPassword=0\r\n";
  };
  struct Case {
    const char* what;
    std::function<void(Home)> breakIt;
    int exitCode;
    std::function<std::string(Home)> said;
  } cases[] = {
      {"good home", [](Home) {}, 0,
       [](Home) { return std::string("0 errors, 1 warning: the service can start and serve."); }},
      {"wrong password",
       [&](Home h) { h.Write("Pak.txt", base(h) + "good.pak|" + test::kGoodPakPassword + "\r\n" + base(h) + "bad.pak|nope\r\n"); },
       1, [&](Home h) { return "error    " + base(h) + "bad.pak: wrong password (from Pak.txt line 2)"; }},
      {"no archive at all", [](Home h) { h.Write("Resources/Data/junk.pak", std::string(300, 'j')); }, 1,
       [&](Home h) { return "error    " + base(h) + "junk.pak: is no archive of a known generation"; }},
      {"port taken", [&](Home h) { h.Write("Config.ini", config(takenPort)); }, 1,
       [&](Home) { return "error    Listener 127.0.0.1:" + takenPort + ": the port is taken"; }},
      {"malformed block list line", [](Home h) { h.Write("BlockIPList.txt", "10.0.0.1\r\n10.0.0\r\n"); }, 1,
       [](Home) { return std::string("error    BlockIPList.txt line 2: '10.0.0' is not an IPv4 address"); }},
      {"port not a number", [](Home h) { h.Write("Config.ini", "[Setup]\r\nServerAddr=127.0.0.1\r\nServerPort=88x8\r\n"); }, 1,
       [](Home) { return std::string("error    Config.ini ServerPort: '88x8' is not a number"); }},
      {"client folder missing",
       [&](Home h) { h.Write("Config.ini", config(std::to_string(freePort)) + "KeshFilePath=/nonexistent/kesh/\r\n"); }, 1,
       [](Home) { return std::string("error    Config.ini KeshFilePath: the client folder /nonexistent/kesh/ does not exist"); }},
      {"a pipe among the files", [](Home h) { ASSERT_EQ(mkfifo(h.File("Data/pipe.bin").c_str(), 0600), 0); }, 1,
       [](Home h) { return "error    " + h.File("Data/pipe.bin") + ": is not a regular file"; }},
      {"a library without its index", [](Home h) { h.Write("Data/lonely.wzl", std::string(100, 'w')); }, 1,
       [](Home h) { return "error    " + h.File("Data/lonely.wzl") + ": cannot be served"; }},
      {"block list with leading zeros only", [](Home h) { h.Write("BlockIPList.txt", "010.0.0.1\r\n"); }, 0,
       [](Home) { return std::string("warning  BlockIPList.txt line 1: '010.0.0.1' never matches a client"); }},
  };
  // Each case gets a fresh home on the free port, with Pak.txt giving both archives the good
  // password, so only the case's own break can cause an error.
  for (const Case& c : cases) {
    test::TempDir caseHome;
    test::WriteClientFolder(caseHome, freePort);
    caseHome.Write("Pak.txt", base(caseHome) + "good.pak|" + test::kGoodPakPassword + "\r\n" + base(caseHome) +
                                  "bad.pak|" + test::kGoodPakPassword + "\r\n");
    c.breakIt(caseHome);
    // These are snapshots taken after the break, to show below that --check changed neither file.
    std::string pakBefore = caseHome.Read("Pak.txt");
    bool blockListBefore = std::filesystem::exists(caseHome.File("BlockIPList.txt"));
    ProgramResult check = RunProgram({ServerProgram(), "--check", "--home", caseHome.path().string()});
    EXPECT_EQ(check.exitCode, c.exitCode) << c.what << ":\n" << check.out << check.err;
    // The expected text is built from the case's home because many messages contain its temporary
    // path.
    EXPECT_NE(check.out.find(c.said(caseHome)), std::string::npos) << c.what << ":\n" << check.out;
    // The check writes nothing.
    EXPECT_EQ(caseHome.Read("Pak.txt"), pakBefore) << c.what;
    EXPECT_EQ(std::filesystem::exists(caseHome.File("BlockIPList.txt")), blockListBefore) << c.what;
  }
}

}  // namespace
}  // namespace kesh
