// The process-wide objects of one server: settings, the five providers, the archive password
// lines, the ghost list and the client slots. Owned by the main window's state (TFrmMain) for
// the program's whole run; the parts that need one of them receive it by reference. Nothing here
// is global, so two servers can run in one test process.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "client/ObjClient.h"
#include "settings/MShare.h"
#include "resources/PakPasswords.h"
#include "resources/ResourcesFile.h"
#include "resources/ResourcesPak.h"
#include "resources/ResourcesWzl.h"
#include "util/GList.h"
#include "util/HashList.h"

namespace kesh {

inline constexpr int kMaxClientSlots = 3000;  // simultaneous clients, one slot each

struct TServerContext {
  explicit TServerContext(std::string programFolder);

  std::string programFolder;  // ends with '/': Config.ini, Pak.txt, BlockIPList.txt live here
  TSettings settings;

  // The permanent and the temporary IP block lists.
  THashList blockIPList{256};
  THashList tempBlockIPList{256};

  // Created in this order; the destructor frees them in reverse.
  TResourceFileList wav{stWav};
  TResourceFileList map{stMap};
  TResourceFileList data{stData};
  TResourceWzlList wzl;
  TResourcePakList pak;

  // The archive password list (the lines of Pak.txt).
  TPakPasswordList passwords;

  // Client objects whose connection ended, oldest first; they own nothing the slots still use.
  TGList<std::unique_ptr<TClientObject>> ghosts;
  std::array<std::unique_ptr<TClientObject>, kMaxClientSlots> clients;

  // What every client object borrows from here.
  TClientServices ClientServices();

  std::string ConfigPath() const { return programFolder + kConfigFileName; }
};

}  // namespace kesh
