// TResourcePakList: the provider of single entries of .PAK archives and their summaries.
// Owns the listed archive names. (Until archives are opened, every request is answered 206.)
// The controller fills it (Clear, Add, Initialize) and runs it every tick.
#pragma once

#include <string>
#include <vector>

#include "resources/Resources.h"

namespace kesh {

class TResourcePakList : public TResourceList {
 public:
  TResourcePakList();
  ~TResourcePakList() override;

  void Add(const std::string& fileName);
  // Puts a name in front of all others (the client folder's own ZaverUI.Pak).
  void InsertFirst(const std::string& fileName);
  int Count();
  std::vector<std::string> Names();

  void Clear() override;

 protected:
  void ProcessDate(TUpdateData& updateData) override;
  std::string ExceptionContext() const override { return "[Exception] TResourcePakList::ProcessDate"; }

 private:
  std::recursive_mutex m_LockResource;
  std::vector<std::string> m_FileNameList;
};

}  // namespace kesh
