// Fuzz target: any received text into a client object that has not logged in (it may log in
// itself). The input layout and the checks are those of ClientHarness.h.
#include <cstddef>
#include <cstdint>

#include "ClientHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kesh::fuzz::TClientWorld::Get().RunInput(data, size, false);
  return 0;
}
