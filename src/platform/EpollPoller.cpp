/*
 * Wraps one epoll instance. FdEvents bits are translated to epoll flags and back, and the caller's
 * tag is stored in each event's data, so Wait reports tags rather than descriptor numbers.
 * Creating, adding, modifying and waiting throw runtime_error with errno's text; an interrupted
 * wait returns no events instead.
 */
#include "platform/EpollPoller.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kesh {
namespace {

// How many ready descriptors one wait hands back; more stay ready for the next wait.
constexpr int kMaxReadyPerWait = 256;

uint32_t ToEpoll(uint32_t interest) {
  uint32_t events = 0;
  // EPOLLRDHUP wakes a reader when the peer half-closes; FromEpoll reports it as readable, so the
  // handler reads and finds the end of the stream.
  if (interest & kFdReadable) events |= EPOLLIN | EPOLLRDHUP;
  if (interest & kFdWritable) events |= EPOLLOUT;
  return events;
}

uint32_t FromEpoll(uint32_t events) {
  uint32_t ready = 0;
  if (events & (EPOLLIN | EPOLLRDHUP | EPOLLPRI)) ready |= kFdReadable;
  if (events & EPOLLOUT) ready |= kFdWritable;
  // epoll reports these even when they were not asked for; they are added to any readable or
  // writable bits.
  if (events & (EPOLLERR | EPOLLHUP)) ready |= kFdError;
  return ready;
}

// Reads errno when the message is built, so it must be called right after the call that failed.
[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

// EPOLL_CLOEXEC keeps the descriptor out of programs started by exec.
TEpollPoller::TEpollPoller() : epollFd_(epoll_create1(EPOLL_CLOEXEC)) {
  if (epollFd_ < 0) Fail("epoll_create1");
}

TEpollPoller::~TEpollPoller() { close(epollFd_); }

void TEpollPoller::Add(int fd, uint32_t interest, uint64_t tag) {
  epoll_event event{};
  event.events = ToEpoll(interest);
  event.data.u64 = tag;
  if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) Fail("epoll_ctl(ADD)");
}

void TEpollPoller::Modify(int fd, uint32_t interest, uint64_t tag) {
  epoll_event event{};
  event.events = ToEpoll(interest);
  event.data.u64 = tag;
  if (epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event) != 0) Fail("epoll_ctl(MOD)");
}

void TEpollPoller::Remove(int fd) {
  // A descriptor already closed has left the set by itself; nothing to report then.
  epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
}

int TEpollPoller::Wait(int timeoutMs, std::vector<Ready>& ready) {
  epoll_event events[kMaxReadyPerWait];
  int count = epoll_wait(epollFd_, events, kMaxReadyPerWait, timeoutMs);
  // `ready` is cleared before the error check, so an interrupted or failed wait leaves it empty.
  ready.clear();
  if (count < 0) {
    if (errno == EINTR) return 0;
    Fail("epoll_wait");
  }
  for (int i = 0; i < count; ++i) ready.push_back({events[i].data.u64, FromEpoll(events[i].events)});
  return count;
}

}  // namespace kesh
