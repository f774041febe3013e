// UTF-8 (our strings everywhere) to and from UTF-16 (the Windows API's wide strings), and our
// '/'-separated UTF-8 paths to the wide paths the file API takes. Stateless; Windows build only.
// Called by the Windows side of the platform layer and by the programs' Windows entry points.
#pragma once

#include <string>
#include <string_view>

namespace kesh {

// Malformed UTF-8 becomes U+FFFD, unpaired surrogates on the way back likewise.
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);

// `path` with '\' separators; an absolute path gets the "\\?\" prefix, so paths longer than
// MAX_PATH (260) work as on Linux. A relative path is made absolute first.
std::wstring WidePath(const std::string& path);

// The system's text for a GetLastError() code, in UTF-8, without the trailing line end.
std::string SystemErrorText(unsigned long code);

}  // namespace kesh
