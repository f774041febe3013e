// The client's side of the connection: builds the frames a micro client sends (login and
// resource request) and cuts reply blocks out of received bytes. Pure functions; the views in a
// TReplyBlock borrow the caller's buffer and are valid while it is unchanged. Used by our
// command-line client, the load generator and the end-to-end tests.
#pragma once

#include "protocol/Messages.h"
#include "protocol/UpdateTypes.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kesh {

// Default bound on the body of one reply a client accepts (a whole file, compressed).
inline constexpr std::uint32_t kMaxReplyBodyBytes = 512u << 20;

// "#", the login header (message 100), the encoded password, "!".
std::string BuildLoginFrame(std::string_view password, std::int32_t recogId = 0);

// "#", a request header (message 101) with the kind, folder class and image or entry number,
// the encoded name (single-byte text relative to the client folder, backslashes), "!".
std::string BuildRequestFrame(TUpdateFileType dataType, TUpdateDirectory directory, std::int32_t index,
                              std::string_view name, std::int32_t recogId = 0);

enum class TReplyCut {
  kIncomplete,    // fewer bytes than the header and its body; read more
  kComplete,      // one whole block at the front of the buffer
  kBadSignature,  // the stream is out of step: not a reply header
  kTooLong,       // the header announces a body above the caller's bound
};

struct TReplyBlock {
  TReplyHeader Header;
  std::span<const std::uint8_t> Body;  // views into the caller's buffer
  std::size_t BlockSize = 0;           // header + body: the bytes to consume
};

// Looks at the front of data (length bytes, never more). On kComplete fills block; on
// kIncomplete, kBadSignature and kTooLong block is left as it was.
TReplyCut CutReplyBlock(const std::uint8_t* data, std::size_t length, TReplyBlock& block,
                        std::uint32_t maxBodyBytes = kMaxReplyBodyBytes);

}  // namespace kesh
