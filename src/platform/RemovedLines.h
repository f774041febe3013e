// The keeping place of lines that a list file stops holding: beside "Pak.txt" the file
// "Pak.removed.txt", beside "BlockIPList.txt" the file "BlockIPList.removed.txt". A line a list
// drops (an archive not found, an address that is not one) is appended there with the date before
// the list file is rewritten without it, so no operator's line is ever lost. Stateless functions;
// nothing is owned. Called by the password list and the IP filter on the main thread.
#pragma once

#include <string>
#include <vector>

namespace kesh {

// The removed-lines file of `listFile`: ".removed" before the extension ("a/Pak.txt" ->
// "a/Pak.removed.txt"), or appended when the name has none.
std::string RemovedLinesFileName(const std::string& listFile);

// Appends each line as "YYYY-MM-DD hh:mm:ss<TAB>line" (local time) to `removedFile`, replacing the
// file atomically with its old text plus the new lines (UTF-8, CR LF). When the old file exists but
// cannot be read nothing is written (it must not be lost either): false, with the reason in `*error`.
bool AppendRemovedLines(const std::string& removedFile, const std::vector<std::string>& lines, std::string* error);

// The lines kept in `removedFile` without their dates, oldest first; empty when the file is
// missing or cannot be read.
std::vector<std::string> ReadRemovedLines(const std::string& removedFile);

}  // namespace kesh
