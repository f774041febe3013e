// Placeholder until the named-pipe transport lands: the control channel is not offered.
#include "net/LocalSocket.h"

namespace kesh {

struct TLocalListener::TState {};

TLocalListener::TLocalListener() : state_(std::make_unique<TState>()) {}
TLocalListener::~TLocalListener() = default;
bool TLocalListener::Open(const std::string&, int, std::string* error) {
  if (error) *error = "the control channel is not available in this build";
  return false;
}
void TLocalListener::Close() {}
bool TLocalListener::IsOpen() const { return false; }
int TLocalListener::Fd() const { return -1; }
int TLocalListener::Accept(std::string*) { return -1; }

bool LocalEndpointAnswers(const std::string&) { return false; }

struct TLocalConnection::TState {};
TLocalConnection::TLocalConnection() : state_(std::make_unique<TState>()) {}
TLocalConnection::~TLocalConnection() = default;
bool TLocalConnection::Connect(const std::string&, std::string* why) {
  *why = "the control channel is not available in this build";
  return false;
}
bool TLocalConnection::SendAll(const std::string&) { return false; }
long TLocalConnection::ReceiveSome(char*, size_t, int) { return -1; }
void TLocalConnection::Close() {}

}  // namespace kesh
