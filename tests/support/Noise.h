// Bytes that do not pack, the same for the same seed: a packed reply of them is about as long as
// its file, so tests can size replies through the files they write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kesh::test {

inline std::string Noise(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return bytes;
}

}  // namespace kesh::test
