// The control socket on its own: one request line per connection and one answer, the socket
// file's mode and what may already lie at its path, and the bounds (line length, connections,
// answer size, a follower that never reads, connections that take too long).
#include "control/ControlServer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>

#include "control/CtlFixtures.h"
#include "platform/Log.h"
#include "platform/TickClock.h"

namespace kesh {
namespace {

using test::AnswerOf;
using test::ControlPeer;
using test::PumpUntil;

class ControlServerTest : public ::testing::Test {
 protected:
  // SetUp drains the log so the later TakeLogLines call sees only this test's lines. TearDown
  // clears the fake tick count so a clock set by the timeout test does not leak into other tests.
  void SetUp() override { TakeLogLines(); }
  void TearDown() override { ClearTestTickCount(); }

  // Opens the server with a handler that echoes the request line.
  void Open() {
    std::string error;
    // ASSERT_TRUE inside a helper returns only from Open. A failure is recorded, but the calling
    // test keeps running.
    ASSERT_TRUE(server.Open(path, &error)) << error;
  }
  // One request on a new connection; the whole answer.
  std::string Ask(const std::string& text) {
    // A fresh peer is used every time because the server answers one request per connection and
    // then closes it. AnswerOf runs the loop to collect that answer.
    ControlPeer peer;
    EXPECT_TRUE(peer.Connect(path));
    EXPECT_TRUE(peer.Send(text));
    return AnswerOf(loop, peer);
  }

  test::TempDir home;
  std::string path = home.File(kControlSocketName);
  TEventLoop loop;
  std::vector<std::string> requests;
  // The default handler records every line it is given. Its success flag is false only for "fail",
  // its follow flag is true only for "follow", and its fourth field stays false.
  std::function<TControlReply(const std::string&)> answer = [this](const std::string& line) {
    requests.push_back(line);
    return TControlReply{line != "fail", "you said " + line + "\n", line == "follow", false};
  };
  // The server calls through the `answer` member, so a test may replace `answer` after
  // construction and later requests get the new reply. `loop` is declared above `server`, so it is
  // built first.
  TControlServer server{loop, [this](const std::string& line) { return answer(line); }};
};

TEST_F(ControlServerTest, EachConnectionGetsOneAnswerWithItsStatusLineThenTheClose) {
  Open();
  struct Case {
    std::string sent;
    std::string request;
    std::string answer;
  } cases[] = {
      {"status\n", "status", "OK\nyou said status\n"},
      {"status --json\r\n", "status --json", "OK\nyou said status --json\n"},
      {"fail\n", "fail", "ERROR\nyou said fail\n"},
      {"first\nsecond\n", "first", "OK\nyou said first\n"},  // one request per connection
  };
  // The cases show three rules. A CRLF ending is stripped. A second line sent on the same
  // connection never reaches the handler. A failed reply still gets an answer, only with ERROR as
  // its status line.
  for (const Case& c : cases) {
    requests.clear();
    EXPECT_EQ(Ask(c.sent), c.answer) << c.sent;
    ASSERT_EQ(requests.size(), 1u) << c.sent;
    EXPECT_EQ(requests[0], c.request);
  }
  // Once each answer is written, the server drops the connection, so the count falls back to zero.
  EXPECT_TRUE(PumpUntil(loop, [&] { return server.ConnectionCount() == 0; }));
}

TEST_F(ControlServerTest, TheSocketIsTheOwnersOnlyAndGoesWithTheServer) {
  Open();
  struct stat info {};
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // Only the permission bits are compared, so the socket must be read/write for its owner and
  // nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  if (geteuid() == 0) {
    // Another user may not even connect (root would pass any file mode).
    pid_t child = fork();
    if (child == 0) {
      // The child switches to another uid and gid and exits 2 if it cannot. It exits 0 only when
      // connect fails with EACCES, so the parent passes only when the refusal came from
      // permissions.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // strncpy copies at most size-1 bytes, so the zeroed last byte of sun_path stays as the
      // terminator.
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      int rc = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      _exit(rc != 0 && errno == EACCES ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another user could connect";
  }

  server.Close();
  // Close removes the socket file it made.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ControlServerTest, WhatLiesAtThePathDecidesWhetherItOpens) {
  // A stale socket (its server died without removing it) is replaced.
  {
    // bind creates the socket file, and closing without unlinking leaves a socket at the path that
    // nothing listens on.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
  }
  Open();
  EXPECT_EQ(Ask("after stale\n"), "OK\nyou said after stale\n");

  // A live server's socket is left to it.
  TEventLoop otherLoop;
  // A second server on the same path must fail because a listener there still answers. The first
  // server goes on serving.
  TControlServer other(otherLoop, [](const std::string&) { return TControlReply{}; });
  std::string error;
  EXPECT_FALSE(other.Open(path, &error));
  EXPECT_NE(error.find("running server"), std::string::npos) << error;
  EXPECT_EQ(Ask("still mine\n"), "OK\nyou said still mine\n");
  server.Close();

  // Anything that is not a socket is never touched.
  struct Case {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"file", [&] { home.Write(kControlSocketName, "keep me"); }},
      {"folder", [&] { std::filesystem::create_directory(path); }},
      {"link", [&] { std::filesystem::create_symlink(home.File("elsewhere"), path); }},
  };
  // Each case clears the path first, makes one kind of non-socket there, and checks that Open
  // refuses it.
  for (const Case& c : cases) {
    std::filesystem::remove_all(path);
    c.make();
    std::string why;
    EXPECT_FALSE(server.Open(path, &why)) << c.what;
    EXPECT_NE(why.find("not a socket"), std::string::npos) << c.what << ": " << why;
    // symlink_status checks the entry itself rather than what it points to. For the link case the
    // target does not exist, so plain exists() would be false.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path))) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(home.File("elsewhere")));  // nothing made through the link
  std::filesystem::remove_all(path);
  home.Write(kControlSocketName, "keep me");
  // A null error pointer is accepted, and the file's contents stay the same.
  EXPECT_FALSE(server.Open(path, nullptr));
  EXPECT_EQ(home.Read(kControlSocketName), "keep me");
}

TEST_F(ControlServerTest, ClosingLeavesAFileThatReplacedOurSocketAlone) {
  Open();
  // This swaps the server's socket for an ordinary file behind its back. Close must notice that
  // the path no longer holds its socket and leave the file alone.
  std::filesystem::remove(path);
  home.Write(kControlSocketName, "someone else's");
  server.Close();
  EXPECT_EQ(home.Read(kControlSocketName), "someone else's");
}

TEST_F(ControlServerTest, RequestLinesAreBounded) {
  Open();
  // The limit counts the line end. With a limit of N, N-1 letters plus "\n" is exactly N bytes and
  // is served, while N letters plus "\n" is N+1 bytes and is refused. A long run with no line end
  // is also refused rather than waited on.
  const size_t limit = TControlServer::kMaxRequestBytes;
  struct Case {
    std::string sent;
    bool answered;
  } cases[] = {
      {std::string(limit - 1, 'a') + "\n", true},    // the longest line, its line end included
      {std::string(limit, 'a') + "\n", false},       // one byte more
      {std::string(limit * 4, 'a'), false},          // no line end at all
      {std::string(limit * 4, 'a') + "\n", false},
  };
  for (const Case& c : cases) {
    requests.clear();
    std::string got = Ask(c.sent);
    if (c.answered) {
      EXPECT_EQ(got.rfind("OK\n", 0), 0u) << c.sent.size();
      EXPECT_EQ(requests.size(), 1u);
    } else {
      EXPECT_EQ(got, "ERROR\nrequest line too long (at most " + std::to_string(limit) + " bytes)\n") << c.sent.size();
      EXPECT_TRUE(requests.empty()) << c.sent.size();
    }
  }
}

TEST_F(ControlServerTest, ConnectionsPastTheLimitAreRefusedAndAFreedPlaceIsReused) {
  Open();
  std::vector<std::unique_ptr<ControlPeer>> quiet;
  // Every slot is filled with peers that connect and never send anything.
  for (int i = 0; i < TControlServer::kMaxConnections; ++i) {
    quiet.push_back(std::make_unique<ControlPeer>());
    ASSERT_TRUE(quiet.back()->Connect(path));
  }
  ASSERT_TRUE(PumpUntil(loop, [&] { return server.ConnectionCount() == TControlServer::kMaxConnections; }));

  ControlPeer refused;
  ASSERT_TRUE(refused.Connect(path));
  // The extra peer gets the refusal whatever it sends, and the handler never sees its request.
  refused.Send("status\n");
  EXPECT_EQ(AnswerOf(loop, refused),
            "ERROR\ntoo many control connections (at most " + std::to_string(TControlServer::kMaxConnections) + ")\n");
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(server.ConnectionCount(), TControlServer::kMaxConnections);

  // Closing one quiet peer frees a slot, and the next Ask must be served normally.
  quiet.front()->Close();
  ASSERT_TRUE(PumpUntil(loop, [&] { return server.ConnectionCount() == TControlServer::kMaxConnections - 1; }));
  EXPECT_EQ(Ask("status\n"), "OK\nyou said status\n");
}

TEST_F(ControlServerTest, FollowersGetEveryNewLineInTheirFormat) {
  Open();
  ControlPeer text;
  ASSERT_TRUE(text.Connect(path));
  text.Send("follow\n");
  ASSERT_TRUE(PumpUntil(loop, [&] { return server.FollowerCount() == 1; }));
  // The handler is swapped only after the first follower is registered, so only the second
  // follower gets a reply with the fourth field true. Its lines then arrive as JSON objects. The
  // first follower keeps the plain format it started with.
  answer = [](const std::string&) { return TControlReply{true, "old line\n", true, true}; };
  ControlPeer json;
  ASSERT_TRUE(json.Connect(path));
  json.Send("follow --json\n");
  ASSERT_TRUE(PumpUntil(loop, [&] { return server.FollowerCount() == 2; }));

  server.Broadcast({"first", "say \"hi\""});
  std::string wantText = "OK\nyou said follow\nfirst\nsay \"hi\"\n";
  // Broadcast lines follow each follower's first answer. The text follower gets them raw, and the
  // JSON follower gets the quote escaped as \".
  std::string wantJson = "OK\nold line\n{\"line\":\"first\"}\n{\"line\":\"say \\\"hi\\\"\"}\n";
  EXPECT_TRUE(PumpUntil(loop, [&] {
    // Take reads whatever has arrived so far. The loop runs until both peers hold at least the
    // expected byte counts.
    text.Take();
    json.Take();
    return text.Received().size() >= wantText.size() && json.Received().size() >= wantJson.size();
  }));
  EXPECT_EQ(text.Received(), wantText);
  EXPECT_EQ(json.Received(), wantJson);

  // A follower that hangs up is dropped.
  text.Close();
  EXPECT_TRUE(PumpUntil(loop, [&] { return server.FollowerCount() == 1; }));
}

TEST_F(ControlServerTest, AFollowerThatNeverReadsIsCutOffNotBufferedForever) {
  Open();
  ControlPeer stuck;
  ASSERT_TRUE(stuck.Connect(path));
  stuck.Send("follow\n");
  ASSERT_TRUE(PumpUntil(loop, [&] { return server.FollowerCount() == 1; }));

  // Each line is 1000 bytes plus its newline, so a batch offers 64 × 1001 = 64064 bytes. That is
  // what `offered` adds per round.
  const std::vector<std::string> batch(64, std::string(1000, 'x'));  // 64 KB a batch
  size_t offered = 0;
  // Far more than the socket's own buffers and the backlog cap together; bounded.
  for (int i = 0; i < 200 && server.FollowerCount() == 1; ++i) {
    server.Broadcast(batch);
    offered += 64 * 1001;
    // A zero-timeout pass lets the server attempt its writes without blocking the test.
    loop.RunOnce(0);
  }
  EXPECT_EQ(server.FollowerCount(), 0);
  EXPECT_EQ(server.ConnectionCount(), 0);
  std::vector<std::string> logged = TakeLogLines();
  ASSERT_FALSE(logged.empty());
  // The drop must be logged, and it must be the last thing logged.
  EXPECT_NE(logged.back().find("已断开"), std::string::npos) << logged.back();

  // What reached the peer ends, and is less than was offered.
  stuck.Take();
  EXPECT_TRUE(stuck.Ended());
  // The peer saw the start of the stream, its status line, but less than everything that was
  // offered.
  EXPECT_LT(stuck.Received().size(), offered);
  EXPECT_EQ(stuck.Received().rfind("OK\n", 0), 0u);
}

TEST_F(ControlServerTest, ConnectionsThatTakeTooLongAreClosed) {
  // The fake clock starts at 1000, so the test controls exactly how much time passes.
  SetTestTickCount(1000);
  Open();
  ControlPeer silent;
  ASSERT_TRUE(silent.Connect(path));
  silent.Send("half a line");
  ASSERT_TRUE(PumpUntil(loop, [&] { return server.ConnectionCount() == 1; }));
  // One more pass lets the server read the partial line, which never completes.
  loop.RunOnce(0);
  AdvanceTestTickCount(TControlServer::kRequestTimeoutMs);
  server.SweepIdleConnections();
  // The comparison is strict. At 1000 + kRequestTimeoutMs the connection stays, and one more
  // millisecond closes it.
  EXPECT_EQ(server.ConnectionCount(), 1);  // exactly at the limit is not past it
  AdvanceTestTickCount(1);
  server.SweepIdleConnections();
  EXPECT_EQ(server.ConnectionCount(), 0);
  silent.Take();
  EXPECT_TRUE(silent.Ended());
  // A partial line is never handed to the handler.
  EXPECT_TRUE(requests.empty());
}

TEST_F(ControlServerTest, AnAnswerTooLargeIsRefusedWhole) {
  Open();
  // A reply text of exactly kMaxReplyBytes is already refused. The peer gets only the ERROR answer
  // and no part of the text.
  answer = [](const std::string&) { return TControlReply{true, std::string(TControlServer::kMaxReplyBytes, 'z'), false, false}; };
  EXPECT_EQ(Ask("big\n"), "ERROR\nthe answer is larger than " + std::to_string(TControlServer::kMaxReplyBytes) + " bytes\n");
}

TEST_F(ControlServerTest, RequestsMayArriveWhileAHandlerLetsEventsRunAndPeersMayLeaveMeanwhile) {
  Open();
  ControlPeer leaving;
  ControlPeer inner;
  std::string innerAnswer;
  // The outer request's handler serves a second connection by running the loop itself. Meanwhile
  // its own peer hangs up before the outer answer is written.
  answer = [&](const std::string& line) {
    requests.push_back(line);
    if (line == "outer") {
      // Inside this handler, another connection is served and this one's peer hangs up.
      EXPECT_TRUE(inner.Connect(path));
      inner.Send("inner\n");
      innerAnswer = AnswerOf(loop, inner);
      leaving.Close();
      // These passes let the server see the hang-up while the outer handler is still on the stack.
      for (int i = 0; i < 20; ++i) loop.RunOnce(1);
    }
    return TControlReply{true, "done " + line + "\n", false, false};
  };
  ASSERT_TRUE(leaving.Connect(path));
  leaving.Send("outer\n");
  // "outer" is recorded first and "inner" during the nested loop, so a count of two means both
  // reached the handler.
  ASSERT_TRUE(PumpUntil(loop, [&] { return requests.size() == 2; }));
  EXPECT_EQ(innerAnswer, "OK\ndone inner\n");
  // The outer answer goes to a peer that has left, and both connections must still be released.
  EXPECT_TRUE(PumpUntil(loop, [&] { return server.ConnectionCount() == 0; }));
  // The server keeps serving normally after all of this.
  EXPECT_EQ(Ask("after\n"), "OK\ndone after\n");
}

}  // namespace
}  // namespace kesh
