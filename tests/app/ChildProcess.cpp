/*
 * Starts the built programs with posix_spawn, with standard input always /dev/null, in one of two
 * ways. RunProgram runs a program to its end and captures its output and error through two pipes,
 * while ChildProgram leaves a child running and writes its output to a file. Every wait polls in
 * 10 ms steps up to a timeout and finishes in Reap, which kills a child that has not exited.
 * ChildProgram keeps pid_ until Wait or Running reaps the child, then sets it to -1 and keeps the
 * exit code.
 */
#include "app/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kesh::test {
namespace {

constexpr int kPollStepMs = 10;

// The pointers borrow the strings' buffers, so `argv` must outlive the returned vector. The final
// nullptr ends the list, as posix_spawn requires.
std::vector<char*> Argv(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Reaps `pid` within `timeoutMs`; kills it when it does not end. The exit code, or -1.
int Reap(pid_t pid, int timeoutMs) {
  int status = 0;
  // With timeoutMs 0 the child gets one check and a 10 ms sleep before SIGKILL.
  for (int waited = 0; waited <= timeoutMs; waited += kPollStepMs) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollStepMs));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace

std::string ServerProgram() { return std::string(KESH_BINARY_DIR) + "/kesh-update-server"; }
std::string CtlProgram() { return std::string(KESH_BINARY_DIR) + "/kesh-ctl"; }
std::string FetchProgram() { return std::string(KESH_BINARY_DIR) + "/kesh-fetch"; }

ProgramResult RunProgram(const std::vector<std::string>& argv, int timeoutMs) {
  int out[2];
  int err[2];
  // Close-on-exec keeps the original pipe descriptors out of the child; the dup2 copies on 1 and 2
  // are not close-on-exec, so they survive the exec.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> args = Argv(argv);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or read would never return 0 and draining would last
  // until the deadline.
  close(out[1]);
  close(err[1]);
  ProgramResult result;
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    result.err = "cannot start " + argv[0];
    return result;
  }
  // Drain both pipes until both end, bounded by the timeout.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    // The 100 ms poll limit lets the deadline be rechecked; a poll timeout or error just loops
    // again.
    if (poll(fds, 2, kPollStepMs * 10) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        // Both end of file (0) and a read error (negative) close that stream.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  // If a stream is still open at the deadline, the child is reaped with a zero timeout and so is
  // killed almost at once; otherwise it gets up to timeoutMs more to exit.
  result.exitCode = Reap(pid, open > 0 ? 0 : timeoutMs);
  return result;
}

ChildProgram::ChildProgram(const std::vector<std::string>& argv, const std::string& outputFile)
    : outputFile_(outputFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Standard error shares the file opened as standard output, with one offset, so both streams
  // interleave in order.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args = Argv(argv);
  int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

ChildProgram::~ChildProgram() {
  // Running reaps a child that has already exited, so SIGKILL goes only to a live one.
  if (pid_ > 0 && Running()) {
    kill(pid_, SIGKILL);
    Wait(5000);
  }
}

void ChildProgram::Signal(int signal) const { kill(pid_, signal); }

int ChildProgram::Wait(int timeoutMs) {
  // Once the child is reaped, later calls return the stored exit code.
  if (pid_ <= 0) return exitCode_;
  exitCode_ = Reap(pid_, timeoutMs);
  pid_ = -1;
  return exitCode_;
}

bool ChildProgram::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done != pid_) return true;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  pid_ = -1;
  return false;
}

std::string ChildProgram::Output() const {
  std::ifstream in(outputFile_, std::ios::binary);
  // Rereads the whole file on each call; a file that cannot be opened gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ChildProgram::WaitForOutput(const std::string& text, int timeoutMs) const {
  for (int waited = 0; waited <= timeoutMs; waited += kPollStepMs) {
    if (Output().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollStepMs));
  }
  return false;
}

}  // namespace kesh::test
