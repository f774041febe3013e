#include "platform/MemoryFile.h"

namespace kesh {

// Winsock has no send from an in-memory file that would spare the copy: the bytes stay on the heap.
std::unique_ptr<TMemoryFile> TMemoryFile::Make(const uint8_t*, size_t) { return nullptr; }

TMemoryFile::~TMemoryFile() = default;

}  // namespace kesh
