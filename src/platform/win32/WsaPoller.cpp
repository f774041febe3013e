/*
 * Keeps a table of watched sockets, each with an interest mask and a caller tag, and a list giving
 * their poll order. Wait rebuilds a WSAPOLLFD array from that order on every call, runs WSAPoll,
 * and returns the tag and readiness bits of each socket that reported something. Add, Modify and
 * Remove change only the table and the order list, so changes take effect on the next Wait.
 */
#include "platform/win32/WsaPoller.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/win32/WinsockStartup.h"

namespace kesh {
namespace {

SHORT ToPoll(uint32_t interest) {
  SHORT events = 0;
  if (interest & kFdReadable) events |= POLLRDNORM;
  if (interest & kFdWritable) events |= POLLWRNORM;
  return events;
}

uint32_t FromPoll(SHORT events) {
  uint32_t ready = 0;
  // Priority-band data also counts as readable, so no incoming data is missed.
  if (events & (POLLRDNORM | POLLRDBAND)) ready |= kFdReadable;
  if (events & POLLWRNORM) ready |= kFdWritable;
  // Error, hang-up and invalid-socket results are all reported as one error bit.
  if (events & (POLLERR | POLLHUP | POLLNVAL)) ready |= kFdError;
  return ready;
}

}  // namespace

TWsaPoller::TWsaPoller() { EnsureWinsock(); }

TWsaPoller::~TWsaPoller() = default;

void TWsaPoller::Add(int fd, uint32_t interest, uint64_t tag) {
  // A duplicate Add throws before order_ is touched, which keeps the two containers in step.
  if (!entries_.emplace(fd, Entry{tag, interest}).second) throw std::runtime_error("WSAPoll: socket watched twice");
  order_.push_back(fd);
}

void TWsaPoller::Modify(int fd, uint32_t interest, uint64_t tag) {
  auto found = entries_.find(fd);
  if (found == entries_.end()) throw std::runtime_error("WSAPoll: modifying an unwatched socket");
  found->second = Entry{tag, interest};
}

void TWsaPoller::Remove(int fd) {
  // Removing an unwatched socket does nothing; for a watched one its entry in order_ is always
  // present, so the find succeeds.
  if (entries_.erase(fd) == 0) return;
  order_.erase(std::find(order_.begin(), order_.end(), fd));
}

int TWsaPoller::Wait(int timeoutMs, std::vector<Ready>& ready) {
  ready.clear();
  if (order_.empty()) {
    // WSAPoll refuses an empty list; nothing can become ready, so only the timeout remains.
    if (timeoutMs != 0) Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    return 0;
  }
  // The byte buffer only grows across waits, so the array is not reallocated each time.
  pollBuffer_.resize(order_.size() * sizeof(WSAPOLLFD));
  auto* polled = reinterpret_cast<WSAPOLLFD*>(pollBuffer_.data());
  for (size_t i = 0; i < order_.size(); ++i) {
    // Every socket in order_ has an entry, so operator[] here never inserts.
    polled[i] = WSAPOLLFD{static_cast<SOCKET>(order_[i]), ToPoll(entries_[order_[i]].interest), 0};
  }
  const int count = WSAPoll(polled, static_cast<ULONG>(order_.size()), timeoutMs);
  if (count == SOCKET_ERROR) {
    const int error = WSAGetLastError();
    // An interrupted wait counts as a timeout with nothing ready.
    if (error == WSAEINTR) return 0;
    throw std::runtime_error("WSAPoll: error " + std::to_string(error));
  }
  // The scan stops once as many sockets as WSAPoll counted have been collected.
  for (size_t i = 0; i < order_.size() && static_cast<int>(ready.size()) < count; ++i) {
    if (polled[i].revents == 0) continue;
    ready.push_back({entries_[order_[i]].tag, FromPoll(polled[i].revents)});
  }
  return static_cast<int>(ready.size());
}

}  // namespace kesh
