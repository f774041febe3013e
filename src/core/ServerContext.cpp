/*
 * Wires the providers to the shared archive password list, and gives client objects pointers to
 * the providers and settings this context owns.
 */
#include "core/ServerContext.h"

namespace kesh {

TServerContext::TServerContext(std::string folder) : programFolder(std::move(folder)) {
  settings.KeshFilePath = programFolder;
  passwords.SetFileName(programFolder + kPakPasswordFileName);
  pak.SetPasswords(&passwords);
  data.SetPasswordList(&passwords.Lines());
}

TClientServices TServerContext::ClientServices() {
  TClientServices services;
  services.data = &data;
  services.map = &map;
  services.wav = &wav;
  services.wzl = &wzl;
  services.pak = &pak;
  // These are pointers, not copies, so clients see later changes to the password and the client
  // folder.
  services.password = &settings.Password;
  services.clientFolder = &settings.KeshFilePath;
  return services;
}

}  // namespace kesh
