// kesh-pak: writes and inspects .PAK archives of every generation and .WZL/.WZX image libraries,
// checks archive passwords and makes test pictures; the tool behind our fixtures and demo folders.
#include <cstdio>
#include <cstring>
#include <string>

#include "Commands.h"

namespace {

// The help text printed by --help, -h and help, and shown on stderr when no command is given.
constexpr const char* kUsage =
    "usage: kesh-pak COMMAND [options] ARGS\n"
    "\n"
    "commands:\n"
    "  create OUT.pak ENTRY...       write an archive\n"
    "      --generation N            0, 1, 2 or 3 (default 2)\n"
    "      --password W              archive password (default vostrinel)\n"
    "      --title T                 title in the header (up to 40 bytes)\n"
    "      --size WxH                image size of entries that are not bitmaps (default 32x32)\n"
    "      --format F                their pixel format: 8, 16, 24 or 32 (default 8)\n"
    "      --encrypt                 generation 3: store entry data enciphered with the password\n"
    "      --comp-type N             generation 3: compression type noted for every entry (default 0)\n"
    "      --no-check-text           generation 0: an old archive without check text\n"
    "  info [--password W] [--entries] FILE.pak\n"
    "                                generation, header, password verdict and (with --entries and\n"
    "                                the right password) every entry\n"
    "  check --password W FILE.pak   exit 0 when the password opens the archive, 1 when it does not,\n"
    "                                3 when the file is no archive\n"
    "  extract [--password W] FILE.pak INDEX OUT\n"
    "                                write one entry's data (generation 3: deciphered)\n"
    "  bmp --width W --height H [--bits B] OUT.bmp\n"
    "                                a test picture of gradients, 8, 16, 24 or 32 bits (default 24)\n"
    "  token PASSWORD                the token a generation-3 summary sends for PASSWORD\n"
    "  wzl-create OUT.wzl ENTRY...   write an image library and its .WZX index\n"
    "      --size WxH, --format F    as for create\n"
    "  wzl-info [--entries] FILE.wzl header and index of an image library\n"
    "\n"
    "ENTRY is one of:\n"
    "  FILE          the file's bytes as a stored entry; a .bmp gives its own size and format\n"
    "  raw:FILE.bmp  the bitmap's pixel rows as a raw entry (the server compresses those)\n"
    "  empty         an empty entry\n"
    "and may end in @WxH to set the image size written in the entry's record.\n"
    "Generation 3 entries are typed by extension: .bmp/.png/.jpg image, .wav, .mp3, else file.\n";

// Options that take no value.
bool IsFlag(const std::string& name) {
  // These options take no value, so the argument after them is read as a positional or another
  // option rather than consumed.
  return name == "entries" || name == "encrypt" || name == "no-check-text" || name == "help";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kesh::tool;
  // Help requested explicitly goes to stdout with success; a bare invocation gets the same text on
  // stderr with the usage exit code.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "help") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? kExitUsage : kExitOk;
  }
  const std::string command = argv[1];
  TArgs args;
  // Arguments after the command become options or positionals; positionals keep their order, which
  // the commands rely on, such as the output path coming first.
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    // Requiring more than two characters leaves a lone "--" as a positional; single-dash arguments
    // are positionals too.
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      std::string name = arg.substr(2);
      std::string value;
      size_t equals = name.find('=');
      // "--name=value" splits at the first '=', and this works for flags as well, so "--entries=x"
      // stores "x".
      if (equals != std::string::npos) {
        value = name.substr(equals + 1);
        name.resize(equals);
      } else if (!IsFlag(name)) {
        if (i + 1 >= argc) {
          std::fprintf(stderr, "kesh-pak: --%s needs a value\n", name.c_str());
          return kExitUsage;
        }
        value = argv[++i];
      }
      // A repeated option overwrites the earlier one, so the last value given wins.
      args.options[name] = value;
    } else {
      args.positional.push_back(arg);
    }
  }
  // "--help" anywhere after the command prints usage before dispatch, even when the command name
  // is unknown.
  if (args.Has("help")) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  // Each command receives the whole parsed argument set and its return value becomes the process
  // exit status.
  if (command == "create") return CommandCreate(args);
  if (command == "info") return CommandInfo(args);
  if (command == "check") return CommandCheck(args);
  if (command == "extract") return CommandExtract(args);
  if (command == "bmp") return CommandBitmap(args);
  if (command == "token") return CommandToken(args);
  if (command == "wzl-create") return CommandWzlCreate(args);
  if (command == "wzl-info") return CommandWzlInfo(args);
  std::fprintf(stderr, "kesh-pak: unknown command '%s' (see kesh-pak --help)\n", command.c_str());
  return kExitUsage;
}
