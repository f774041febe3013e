#include "resources/ResourcesWzl.h"

#include "protocol/Messages.h"

namespace kesh {

TResourceWzlList::TResourceWzlList() : TResourceList(stWzl) {}

TResourceWzlList::~TResourceWzlList() = default;

void TResourceWzlList::Add(const std::string& fileName) {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  m_FileNameList.push_back(fileName);
}

int TResourceWzlList::Count() {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  return static_cast<int>(m_FileNameList.size());
}

std::vector<std::string> TResourceWzlList::Names() {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  return m_FileNameList;
}

void TResourceWzlList::Clear() {
  TResourceList::Clear();
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  m_FileNameList.clear();
}

void TResourceWzlList::ProcessDate(TUpdateData& updateData) {
  std::vector<uint8_t> reply = BuildReplyBlock(kReplyNotAvailable, nullptr, 0);
  updateData.ClientObject->SendSocket(*this, reply.data(), reply.size());
}

}  // namespace kesh
