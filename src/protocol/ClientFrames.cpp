/*
 * Builds the login and request frames a client sends and cuts reply blocks from received bytes.
 * Each request frame is an encoded 16-byte request header followed by an encoded body between the
 * frame characters. Replies are parsed header first, then checked against the signature and the
 * caller's bound before the body is taken as a view.
 */
#include "protocol/ClientFrames.h"

#include "protocol/Frame.h"
#include "protocol/Login.h"
#include "protocol/SixBitCode.h"

namespace kesh {

std::string BuildLoginFrame(std::string_view password, std::int32_t recogId) {
  TRequestHeader header;
  header.RecogId = recogId;
  header.MessageId = kMessageLogin;
  return BuildFrame(EncodeRequestHeader(header), EncodeLoginPassword(password));
}

std::string BuildRequestFrame(TUpdateFileType dataType, TUpdateDirectory directory, std::int32_t index,
                              std::string_view name, std::int32_t recogId) {
  TRequestHeader header;
  header.RecogId = recogId;
  header.MessageId = kMessageRequest;
  // The signed index is split into two 16-bit halves; for example, 65537 gives IndexLow 1 and
  // IndexHigh 1.
  header.SetIndex(index);
  header.DataType = dataType;
  header.Directory = directory;
  return BuildFrame(EncodeRequestHeader(header), EncodeSixBitText(name));
}

TReplyCut CutReplyBlock(const std::uint8_t* data, std::size_t length, TReplyBlock& block, std::uint32_t maxBodyBytes) {
  std::optional<TReplyHeader> header = ParseReplyHeader(data, length);
  if (!header) return TReplyCut::kIncomplete;
  if (header->Signature != kReplySignature) return TReplyCut::kBadSignature;
  // The bound is checked before completeness, so an oversized announcement is refused without
  // waiting for its body.
  if (header->Length > maxBodyBytes) return TReplyCut::kTooLong;
  // ParseReplyHeader succeeded, so length is at least 14 and the subtraction cannot wrap; with 20
  // bytes and Length 10, 6 < 10 means incomplete.
  if (length - kReplyHeaderSize < header->Length) return TReplyCut::kIncomplete;
  block.Header = *header;
  block.Body = std::span<const std::uint8_t>(data + kReplyHeaderSize, header->Length);
  block.BlockSize = kReplyHeaderSize + header->Length;
  return TReplyCut::kComplete;
}

}  // namespace kesh
