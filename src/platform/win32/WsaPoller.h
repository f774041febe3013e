// Socket readiness on Windows (WSAPoll) behind the event loop's interface, the counterpart of
// TEpollPoller. Owns the poll list; borrows the watched sockets (it never closes them). Only
// TEventLoop uses it. Descriptors are Winsock socket handles held as int (the system keeps
// handle values within 32 bits), and only sockets can be watched: the stop request, too, arrives
// on a socket. One WSAPoll call looks at every watched socket, which 3000 connections afford.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/FdEvents.h"

namespace kesh {

class TWsaPoller {
 public:
  struct Ready {
    uint64_t tag;
    uint32_t events;  // FdEvents bits
  };

  TWsaPoller();
  ~TWsaPoller();
  TWsaPoller(const TWsaPoller&) = delete;
  TWsaPoller& operator=(const TWsaPoller&) = delete;

  // There is no single descriptor that becomes readable with the watched ones on Windows; a
  // window drives the loop by timer instead.
  int Fd() const { return -1; }

  void Add(int fd, uint32_t interest, uint64_t tag);
  void Modify(int fd, uint32_t interest, uint64_t tag);
  void Remove(int fd);

  // As TEpollPoller::Wait.
  int Wait(int timeoutMs, std::vector<Ready>& ready);

 private:
  struct Entry {
    uint64_t tag;
    uint32_t interest;
  };
  std::vector<int> order_;  // the watched sockets, in the order they are polled
  std::unordered_map<int, Entry> entries_;
  std::vector<unsigned char> pollBuffer_;  // WSAPOLLFD array, reused between waits
};

}  // namespace kesh
