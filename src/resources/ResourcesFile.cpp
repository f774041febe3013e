/*
 * Serves the listed files of one provider: names are added to a filling list, checked for
 * existence by Initialize, and swapped in as the serving list. Each request for a present file is
 * answered through the reply cache, keyed by the file's position, with an offloaded build.
 * Problems with a file are logged once per file state. Self-folder requests instead get the
 * password list packed into a reply. Idle cached replies are evicted on a timer before each batch
 * is answered.
 */
#include "resources/ResourcesFile.h"

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/TickClock.h"
#include "protocol/Messages.h"
#include "resources/FilePacker.h"

namespace kesh {
namespace {

// Step numbers of the exception context line: which kind of request was being answered.
constexpr int kStepData = 0;
constexpr int kStepMap = 3;
constexpr int kStepWav = 6;
constexpr int kStepSelf = 9;

}  // namespace

TResourceFileList::TResourceFileList(TSocketType socketType)
    : TResourceList(socketType), m_dwFreeMemCheckTick(GetTickCount()) {
  // Build problems reach the log only through LogProblemOnce, keyed by the file's position.
  cache_.SetOnProblem([this](uint64_t key, const std::string& problem) { LogProblemOnce(key, problem); });
}

TResourceFileList::~TResourceFileList() = default;

void TResourceFileList::Add(const std::string& fileName) { names_.Filling().Add(fileName); }

int TResourceFileList::Count() { return static_cast<int>(names_.Filling().Size()); }

std::vector<std::string> TResourceFileList::Names() { return names_.Filling().Names(); }

bool TResourceFileList::IsOpen(int index) {
  return index >= 0 && static_cast<size_t>(index) < m_FileNameList.Size() && m_FileNameList[index].item != nullptr &&
         m_FileNameList[index].item->present;
}

bool TResourceFileList::IsCached(int index) { return index >= 0 && cache_.IsCached(static_cast<uint64_t>(index)); }

uint64_t TResourceFileList::CachedBytes() { return cache_.Bytes(); }

// Each filling name gets a fresh FileState. The message pump runs after each present file, so the
// serving list keeps answering during a long scan.
void TResourceFileList::Initialize() {
  TResourceList::Initialize();
  // The serving list keeps answering while the new one is looked at (its events run inside).
  for (size_t i = 0; i < names_.Filling().Size(); ++i) {
    auto state = std::make_unique<FileState>();
    state->present = FileExists(names_.Filling()[i].name);
    if (state->present && processMessages_) {
      processMessages_();
      // The list may have been cleared by a command that ran inside processMessages_.
      if (i >= names_.Filling().Size()) break;
    }
    names_.Filling()[i].item = std::move(state);
  }
  names_.Swap();
  cache_.Clear();  // positions in the list mean other names now
}

void TResourceFileList::Finalize() {
  TResourceList::Finalize();
  names_.Swap();
  m_FileNameList.DropItems();
  cache_.Clear();
}

void TResourceFileList::Clear() {
  TResourceList::Clear();
  names_.Clear();
  // While a list is still served, its cached replies keep matching their positions, so they stay.
  if (!names_.Serving().Size()) cache_.Clear();
}

// An index beyond the current list, or a name without a state, logs nothing. The flag lives in the
// FileState, so a fresh Initialize lets a problem be logged again.
void TResourceFileList::LogProblemOnce(size_t index, const std::string& problem) {
  if (index >= m_FileNameList.Size()) return;
  FileState* state = m_FileNameList[index].item.get();
  if (state == nullptr || state->problemLogged) return;
  state->problemLogged = true;
  AddLogLine(problem);
}

TSharedReply TResourceFileList::Read(const std::string& fileName) {
  std::optional<size_t> index = m_FileNameList.IndexOf(fileName);
  if (!index) return HeaderOnlyReply(kReplyNotAvailable);
  const FileState* state = m_FileNameList[*index].item.get();
  if (state == nullptr) return HeaderOnlyReply(kReplyNotAvailable);  // the service is not running
  if (!state->present) {
    // Listed, but gone since the scan: not the client's fault.
    LogProblemOnce(*index, "文件不存在: " + m_FileNameList[*index].name);
    return HeaderOnlyReply(kReplyNotAvailable);
  }
  const std::string path = m_FileNameList[*index].name;
  // The outer lambda runs on this thread and may borrow path. The build it returns copies path, so
  // it can outlive this call on a worker.
  return cache_.Read(*index, [&path] { return [path] { return BuildFileReply(path); }; });
}

void TResourceFileList::ProcessDate(TUpdateData& updateData) {
  if (updateData.DataType != utFiles) return;
  switch (updateData.Directory) {
    case dtData: step_ = kStepData; break;
    case dtMap: step_ = kStepMap; break;
    case dtWav: step_ = kStepWav; break;
    case dtSelf:
      step_ = kStepSelf;
      AnswerPasswordList(updateData);
      return;
    default:
      // With no reply, the client waits for nothing from this provider for that request.
      return;  // music and unknown folders get no reply
  }
  IResourceClient& client = *updateData.ClientObject;
  std::optional<size_t> index = m_FileNameList.IndexOf(updateData.FileName);
  // Unlisted, stateless or missing files go through Read, which answers 206 and logs a missing
  // file once.
  if (!index || m_FileNameList[*index].item == nullptr || !m_FileNameList[*index].item->present) {
    client.SendReply(*this, Read(updateData.FileName));
    return;
  }
  const std::string path = m_FileNameList[*index].name;
  // File builds always ask for a worker, since they read and pack a whole file.
  cache_.Answer(*index, client, *this, true, [&path] { return [path] { return BuildFileReply(path); }; });
}

// Lines are joined with CRLF and converted to GBK before packing. An empty list skips packing and
// sends a packed-data block with an empty body and checksum 0.
void TResourceFileList::AnswerPasswordList(TUpdateData& updateData) {
  std::string text;
  if (passwordList_ != nullptr) {
    for (const std::string& line : *passwordList_) text += line + "\r\n";
  }
  std::string bytes = Utf8ToGbk(text);
  std::vector<uint8_t> packed;
  if (!bytes.empty()) packed = PackBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  std::vector<uint8_t> block = BuildReplyBlock(kReplyPackedData, packed.data(), packed.size());
  updateData.ClientObject->SendSocket(*this, block.data(), block.size());
}

std::string TResourceFileList::ExceptionContext() const {
  return "TResourceFileList::ProcessDate:" + std::to_string(step_);
}

void TResourceFileList::FreeOldMemorys() {
  uint32_t now = GetTickCount();
  // Eviction runs at most once per check interval, however often Run is called.
  if (TickDiff(now, m_dwFreeMemCheckTick) <= kFreeMemCheckIntervalMs) return;
  m_dwFreeMemCheckTick = now;
  cache_.EvictIdle(now, kCacheIdleMs);
}

}  // namespace kesh
