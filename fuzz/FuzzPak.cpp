// Fuzz target: a .PAK archive of any generation (input layout: PackArchiveInput in
// FuzzFixtures.h), written to the scratch folder, opened by the archive provider with the chosen
// password from a password list, and asked for its summary and entries in and out of range, then
// again after idle time. Every reply must be a well-formed block; the provider's password verdict
// must agree with the password window's, which differs only for generation-0 archives without
// check text.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzFixtures.h"
#include "FuzzSupport.h"
#include "RecordingClient.h"
#include "platform/CodePage.h"
#include "platform/Log.h"
#include "platform/TickClock.h"
#include "resources/PakFormat.h"
#include "resources/PakPasswords.h"
#include "resources/ResourcesPak.h"

namespace kesh::fuzz {
namespace {

constexpr int32_t kEntriesAsked = 40;  // entries asked for from the start of the archive
constexpr uint32_t kIdleMs = 45000;    // past both eviction intervals and the cache idle time

void CheckVerdicts(const std::string& path, const std::string& password, TResourcePak& pak) {
  const std::string gbk = password.empty() ? std::string(kDefaultPakPassword) : Utf8ToGbk(password);
  std::optional<TPakFile> file = TPakFile::Open(path);
  Check(file.has_value(), "the archive opens");
  TPakOpenState provider = OpenPakArchive(*file, gbk, true);
  TPakOpenState window = OpenPakArchive(*file, gbk, false);
  Check(provider.passwordOK == pak.PassWordOK(), "the provider's verdict");
  Check(provider.generation == pak.Quellmark(), "the provider's generation");
  if (window.passwordOK) Check(provider.passwordOK, "a password the window accepts opens the archive");
  if (provider.passwordOK && !window.passwordOK) {
    Check(provider.checkCodeUpgraded && provider.generation == 0, "only legacy archives open without check text");
  }
  TPakPasswordVerdict verdict = PasswordCheck(path, password);
  if (!window.signature.matched) {
    Check(verdict == TPakPasswordVerdict::Unknown, "no signature, no verdict");
  } else if (window.generation == 3) {
    Check(verdict == (window.passwordOK ? TPakPasswordVerdict::Right20130901 : TPakPasswordVerdict::Wrong20130901),
          "generation-3 verdict");
  } else {
    Check(verdict == (window.passwordOK ? TPakPasswordVerdict::Right : TPakPasswordVerdict::Wrong), "verdict");
  }
}

void CheckSummary(const std::vector<uint8_t>& reply, TResourcePak& pak) {
  TReplyHeader header = CheckSingleReply(reply.data(), reply.size());
  Check(header.Length == (pak.Quellmark() == 3 ? kPakSummaryBodySize20130901 : kPakSummaryBodySize), "summary size");
  Check(header.Code == (pak.SummaryCount() >= 1 ? kReplyStoredData : kReplyNotAvailable), "summary code");
}

void Run(const uint8_t* data, size_t size) {
  static const bool clockSet = (SetTestTickCount(1000), true);
  (void)clockSet;
  if (size < 1) return;
  const std::vector<std::string>& choices = ArchivePasswordChoices();
  const std::string& password = choices[data[0] % choices.size()];
  const std::string path = ScratchFolder::Path() + "Fuzz.pak";
  WriteWholeFile(path, data + 1, size - 1);

  TPakPasswordList passwords(ScratchFolder::Path() + kPakPasswordFileName);
  passwords.SetLines({path + "|" + password});
  TResourcePakList list;
  list.SetPasswords(&passwords);
  list.Add(path);
  list.Initialize();
  TResourcePak* pak = list.Find(path);
  Check(pak != nullptr && pak->HasFile(), "a listed archive is open");
  CheckVerdicts(path, password, *pak);

  const int32_t count = pak->Quellmark() == 3 ? pak->SummaryCount() : pak->ImageCount();
  Check(count >= 0, "entry count");
  TRecordingClient client;
  std::vector<int32_t> asked = {-1, INT32_MAX, INT32_MIN};
  if (count < INT32_MAX) asked.push_back(count);
  for (int32_t i = 0; i < std::min(count, kEntriesAsked); ++i) asked.push_back(i);
  list.Update(Request(client, utIndex, path, 0));
  for (int32_t index : asked) list.Update(Request(client, utImage, path, index));
  list.Update(Request(client, utFiles, path, 0));  // not served from an archive: no reply
  list.Run();
  Check(client.replies.size() == asked.size() + 1 || client.ghost, "one reply per request");
  for (size_t i = 0; i < client.replies.size(); ++i) {
    const std::vector<uint8_t>& reply = client.replies[i];
    if (i == 0) {
      CheckSummary(reply, *pak);
      continue;
    }
    CheckSingleReply(reply.data(), reply.size());
    const int32_t index = asked[i - 1];
    if (index < 0 || index >= count) Check(reply.size() == kReplyHeaderSize, "an entry out of range gets a bare header");
  }

  AdvanceTestTickCount(kIdleMs);
  client.replies.clear();
  list.Run();
  if (count > 0) {
    list.Update(Request(client, utImage, path, 0));
    list.Run();
    Check(client.replies.size() == 1 || client.ghost, "a rebuilt entry is answered");
    if (!client.replies.empty()) CheckSingleReply(client.replies[0].data(), client.replies[0].size());
  }
  list.Finalize();
  TakeLogLines();
}

}  // namespace
}  // namespace kesh::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kesh::fuzz::Run(data, size);
  return 0;
}
