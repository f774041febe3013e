// The built programs as child processes: the server running headless on a temporary home with
// its standard output in a file, and kesh-ctl runs with their output and exit status. Every
// wait is bounded; a server still running when its object goes is killed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kesh::test {

// Paths of the programs in the build folder.
std::string ServerProgram();
std::string CtlProgram();
std::string FetchProgram();

struct ProgramResult {
  int exitCode = -1;  // -1: did not end in time (it was killed), or died of a signal
  std::string out;
  std::string err;
};

// Runs a program to its end (bounded: killed after `timeoutMs`) with standard input empty.
ProgramResult RunProgram(const std::vector<std::string>& argv, int timeoutMs = 60000);

// A child that runs on while the test goes on: its standard output (and error) go to a file.
class ChildProgram {
 public:
  ChildProgram(const std::vector<std::string>& argv, const std::string& outputFile);
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  pid_t Pid() const { return pid_; }
  void Signal(int signal) const;
  // Waits (bounded) for the end; its exit code, or -1.
  int Wait(int timeoutMs = 20000);
  bool Running();
  // What it has written so far.
  std::string Output() const;
  // Waits (bounded) until its output holds `text`.
  bool WaitForOutput(const std::string& text, int timeoutMs = 20000) const;

 private:
  pid_t pid_ = -1;
  int exitCode_ = -1;
  std::string outputFile_;
};

}  // namespace kesh::test
