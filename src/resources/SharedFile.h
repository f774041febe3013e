// An open file shared by the object that opened it (an image library) and the reply builds that
// read from it on worker threads: the descriptor is closed when the last holder lets go, so a
// library closed (stop, reload) while a worker reads it stays readable for that read.
// Owns the descriptor. Threads: made and dropped on the loop thread; read (pread) from any.
#pragma once

#include <unistd.h>

#include <memory>

namespace kesh {

class TSharedFile {
 public:
  explicit TSharedFile(int fd) : fd_(fd) {}
  ~TSharedFile() {
    if (fd_ >= 0) close(fd_);
  }
  TSharedFile(const TSharedFile&) = delete;
  TSharedFile& operator=(const TSharedFile&) = delete;

  int Fd() const { return fd_; }

 private:
  const int fd_;
};

using TSharedFilePtr = std::shared_ptr<const TSharedFile>;

}  // namespace kesh
