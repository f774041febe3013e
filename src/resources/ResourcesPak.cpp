#include "resources/ResourcesPak.h"

#include "protocol/Messages.h"

namespace kesh {

TResourcePakList::TResourcePakList() : TResourceList(stPak) {}

TResourcePakList::~TResourcePakList() = default;

void TResourcePakList::Add(const std::string& fileName) {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  m_FileNameList.push_back(fileName);
}

void TResourcePakList::InsertFirst(const std::string& fileName) {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  m_FileNameList.insert(m_FileNameList.begin(), fileName);
}

int TResourcePakList::Count() {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  return static_cast<int>(m_FileNameList.size());
}

std::vector<std::string> TResourcePakList::Names() {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  return m_FileNameList;
}

void TResourcePakList::Clear() {
  TResourceList::Clear();
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  m_FileNameList.clear();
}

void TResourcePakList::ProcessDate(TUpdateData& updateData) {
  std::vector<uint8_t> reply = BuildReplyBlock(kReplyNotAvailable, nullptr, 0);
  updateData.ClientObject->SendSocket(*this, reply.data(), reply.size());
}

}  // namespace kesh
