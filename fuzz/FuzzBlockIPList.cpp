// Fuzz target: any bytes as BlockIPList.txt. The permanent block list is loaded: every entry must
// be an address IsIPaddr accepts and be blocked; it is saved and loaded again, and must come back
// entry for entry, in order.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "admin/IPaddrFilter.h"
#include "platform/RemovedLines.h"
#include "platform/Log.h"
#include "util/HashList.h"

namespace {

std::vector<std::string> Keys(kesh::THashList& list) {
  std::vector<std::string> keys;
  for (kesh::THashItem* item = list.First(); item != nullptr; item = list.Next(item)) keys.push_back(item->Key());
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kesh;
  using namespace kesh::fuzz;
  WriteWholeFile(ScratchFolder::Path() + kBlockIPListFileName, data, size);
  // Each input starts without the lines earlier saves moved aside.
  std::remove(RemovedLinesFileName(ScratchFolder::Path() + kBlockIPListFileName).c_str());

  THashList blocked(256);
  THashList temporary(256);
  TIPaddrFilter filter(blocked, temporary, ScratchFolder::Path());
  filter.LoadBlockIPList();
  const std::vector<std::string> keys = Keys(blocked);
  for (const std::string& key : keys) {
    Check(IsIPaddr(key), "every loaded entry is an address");
    Check(filter.IsBlockedIPaddr(key), "every loaded entry is blocked");
  }
  Check(filter.SaveBlockIPList(), "the list is saved");

  THashList reloaded(256);
  THashList reloadedTemporary(256);
  TIPaddrFilter again(reloaded, reloadedTemporary, ScratchFolder::Path());
  again.LoadBlockIPList();
  Check(Keys(reloaded) == keys, "the list survives a save");

  // Removing and adding back every entry leaves one of each.
  for (const std::string& key : keys) filter.DelBlockIPaddr(key);
  for (const std::string& key : keys) filter.AddBlockIPaddr(key);
  for (const std::string& key : keys) Check(blocked.Exists(key), "an entry added back is there");
  TakeLogLines();
  return 0;
}
