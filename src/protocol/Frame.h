// Framing of client text: each message travels between "#" and "!" as 22 header characters and
// a body; text outside frames is dropped. Cuts messages out of a connection's pending text.
// Borrows the text it is given; the views it hands out point into that text and are valid only
// until the text changes. Used by the client object on every read, and by our client tools.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kesh {

inline constexpr char kFrameStart = '#';
inline constexpr char kFrameEnd = '!';
// Our bound on the unprocessed text one connection may hold; a peer that passes it (one that
// never sends "!") is disconnected by its client object.
inline constexpr std::size_t kMaxPendingTextBytes = 64 * 1024;

// Cuts the first frame off source. The message is the text between the first start character
// (or the very first character when it is one) and the next end character; what precedes the
// start is dropped. Returns the text that remains. An incomplete frame gives an empty message
// and is kept, from its start character on; text without any start character is dropped whole.
// Both the result and message view into source.
std::string_view ExtractFrame(std::string_view source, char startChar, char endChar, std::string_view& message);

// A message split into its 22 header characters and its body (possibly empty).
using TFrameHandler = std::function<bool(std::string_view header, std::string_view body)>;

// Runs the extraction over a connection's pending text: while it holds two characters or more
// and an end character, cuts a frame; an empty message ("#!" or an incomplete frame) ends the
// pass, a message shorter than 22 characters is dropped, any other goes to onMessage in order.
// onMessage returns false to end the pass (the connection is going). What remains stays in
// pending; text appended to pending while onMessage runs is kept behind it.
void ProcessFrames(std::string& pending, const TFrameHandler& onMessage);

// "#" + header + body + "!".
std::string BuildFrame(std::string_view headerText, std::string_view bodyText);

}  // namespace kesh
