// TResourceWzlList: the provider of single images of .WZL image libraries and their summaries.
// Owns the listed library names. (Until libraries are opened, every request is answered 206.)
// The controller fills it (Clear, Add, Initialize) and runs it every tick.
#pragma once

#include <string>
#include <vector>

#include "resources/Resources.h"

namespace kesh {

class TResourceWzlList : public TResourceList {
 public:
  TResourceWzlList();
  ~TResourceWzlList() override;

  void Add(const std::string& fileName);
  int Count();
  std::vector<std::string> Names();

  void Clear() override;

 protected:
  void ProcessDate(TUpdateData& updateData) override;
  std::string ExceptionContext() const override { return "[Exception] TResourceWzlList::ProcessDate"; }

 private:
  std::recursive_mutex m_LockResource;
  std::vector<std::string> m_FileNameList;
};

}  // namespace kesh
