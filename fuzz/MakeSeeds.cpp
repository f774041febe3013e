// kesh-fuzz-seeds OUTDIR: writes the seed inputs of every fuzz target into OUTDIR/<target>/,
// made with our own writers (frame builders, the library and archive writers, the text encoders),
// so the fuzzers start from well-formed inputs and mutate them. Run by scripts/fuzz.sh.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "FuzzFixtures.h"
#include "FuzzSupport.h"
#include "crypto/StandardBase64.h"
#include "platform/CodePage.h"
#include "protocol/ClientFrames.h"
#include "protocol/Frame.h"
#include "protocol/Login.h"
#include "protocol/Messages.h"
#include "protocol/SixBitCode.h"

namespace kesh::fuzz {
namespace {

// Root folder for all seeds. main sets it from its argument before any seed function runs, and
// every path Seed builds starts with it.
std::string g_out;

// Makes OUTDIR/target and replaces the named file with the bytes. The mkdir result is ignored, so
// an existing folder is reused; a folder that cannot be made shows up as WriteWholeFile's abort.
void Seed(const std::string& target, const std::string& name, std::string_view bytes) {
  const std::string folder = g_out + "/" + target;
  mkdir(folder.c_str(), 0755);
  WriteWholeFile(folder + "/" + name, bytes);
}

// Passes index + 7 as the frame builder's last argument, so index 9 gives 16. The indexes used
// here are all small.
std::string Request(TUpdateFileType type, TUpdateDirectory directory, int32_t index, std::string_view name) {
  return BuildRequestFrame(type, directory, index, name, index + 7);
}

// Every kind of request the client folder can answer, and the ones that end a connection.
std::string AllRequests() {
  // The frames are joined back to back into one string, so a single seed drives the whole
  // sequence. The list includes a file name the fixture lacks and a library name in different
  // letter case.
  return Request(utFiles, dtData, 0, kReadmeName) + Request(utFiles, dtMap, 0, kMapName) +
         Request(utFiles, dtWav, 0, kWavName) + Request(utFiles, dtSelf, 0, "") +
         Request(utFiles, dtData, 0, "Data\\missing.txt") + Request(utIndex, dtData, 0, kLibraryName) +
         Request(utImage, dtData, 0, kLibraryName) + Request(utImage, dtData, 1, kLibraryName) +
         Request(utImage, dtData, 2, kLibraryName) + Request(utImage, dtData, 3, kLibraryName) +
         Request(utImage, dtData, 9, kLibraryName) + Request(utIndex, dtData, 0, kArchiveName2) +
         Request(utImage, dtData, 0, kArchiveName2) + Request(utImage, dtData, 1, kArchiveName2) +
         Request(utImage, dtData, 4, kArchiveName2) + Request(utIndex, dtData, 0, kArchiveName3) +
         Request(utImage, dtData, 5, kArchiveName3) + Request(utImage, dtData, 0, kArchiveName0) +
         Request(utImage, dtData, 1, "data\\prguse.WZL");
}

// Each seed for the two client targets starts with one byte ahead of the frames, and the targets
// read that byte separately from the frame stream.
void ClientSeeds() {
  const std::string login = BuildLoginFrame(kLoginPassword);
  const std::string requests = AllRequests();
  // Five lead byte values, each paired with the same frames, give five variants of both the guest
  // seed and the session seed.
  const std::string flags[] = {std::string(1, '\x00'), std::string(1, '\x11'), std::string(1, '\x03'),
                               std::string(1, '\x24'), std::string(1, '\x40')};
  for (size_t i = 0; i < std::size(flags); ++i) {
    Seed("FuzzClientGuest", "login-requests-" + std::to_string(i), flags[i] + login + requests);
    Seed("FuzzClientSession", "requests-" + std::to_string(i), flags[i] + requests);
  }
  // A refused login comes first, then the right one, so the guest target sees a second attempt
  // after a refusal.
  Seed("FuzzClientGuest", "refused-then-accepted", "\x02" + BuildLoginFrame("wrong") + login + requests);
  Seed("FuzzClientGuest", "request-before-login", std::string(1, '\x00') + Request(utFiles, dtData, 0, kReadmeName));
  // A '#' followed by 3000 '<' characters and nothing after them, so the stream ends without
  // closing the frame.
  Seed("FuzzClientGuest", "unended-frame", "\x0B#" + std::string(3000, '<'));
  Seed("FuzzClientGuest", "noise-between-frames", "\x01xx" + login + "!!##" + Request(utFiles, dtMap, 0, kMapName));
  Seed("FuzzClientSession", "second-login", std::string(1, '\x00') + login);
  Seed("FuzzClientSession", "music-closes", std::string(1, '\x00') + Request(utFiles, dtMusic, 0, kWavName));
  Seed("FuzzClientSession", "wzx-closes", std::string(1, '\x00') + Request(utImage, dtData, 0, "Data\\Prguse.WZX"));
  Seed("FuzzClientSession", "repeated", "\x0C" + Request(utImage, dtData, 1, kLibraryName));
  // Only MessageId is set; the other header fields keep their defaults. The frame carries the body
  // "abc" and comes before the full request list.
  TRequestHeader other;
  other.MessageId = 300;
  Seed("FuzzClientSession", "other-message", std::string(1, '\0') + BuildFrame(EncodeRequestHeader(other), "abc") + requests);
}

void CodeSeeds() {
  TRequestHeader header;
  header.MessageId = kMessageRequest;
  // 70000 does not fit in 16 bits, so it splits as 1 * 65536 + 4464: IndexHigh 1 and IndexLow
  // 4464. This exercises the two-part index check in FuzzSixBit.
  header.SetIndex(70000);
  header.DataType = utImage;
  header.Directory = dtSelf;
  const std::string headerText = EncodeRequestHeader(header);
  Seed("FuzzSixBit", "header", headerText + EncodeSixBitText(std::string_view(kLibraryName)));
  Seed("FuzzSixBit", "login-body", EncodeLoginPassword(kLoginPassword));
  Seed("FuzzSixBit", "base64", EncodeBase64(std::vector<uint8_t>{1, 2, 3, 250, 251}));
  Seed("FuzzSixBit", "bar-and-outside", "<<|{}}<;");

  const std::string frames = BuildLoginFrame(kLoginPassword) + "noise" + AllRequests() + "#!" + "#short!" + "#<<<";
  // The length is given explicitly because the second prefix byte is NUL; built from the plain
  // literal, the string would stop before it.
  Seed("FuzzFrames", "frames-in-reads", std::string("\x07\x00", 2) + frames);
  Seed("FuzzFrames", "frames-stop", "\x60\x02" + frames);
  std::string replies;
  for (uint16_t code : {kReplyLoginAccepted, kReplyStoredData, kReplyNotAvailable}) {
    // Only the stored-data reply gets a body, five bytes of 0x41. CheckReplyBlock requires login
    // replies to have no body, so the accepted reply must stay empty.
    const std::vector<uint8_t> body(code == kReplyStoredData ? 5 : 0, 0x41);
    std::vector<uint8_t> block = BuildReplyBlock(code, body.data(), body.size());
    replies.append(block.begin(), block.end());
  }
  Seed("FuzzFrames", "reply-blocks", "\x01\x05" + replies);
}

void LibrarySeeds() {
  TWzlLibraryBytes library = BuildWzlLibrary(FixtureImages());
  Seed("FuzzWzl", "fixture", PackLibraryInput(library.wzx, library.wzl));
  TWzlLibraryBytes empty = BuildWzlLibrary({});
  Seed("FuzzWzl", "empty", PackLibraryInput(empty.wzx, empty.wzl));
  TWzlLibraryBytes one = BuildWzlLibrary({WzlRawImage(FixtureImageInfo(kWzlPixel24Bit, 3, 3), PatternBytes(36, 5))});
  Seed("FuzzWzl", "raw-24-at-end", PackLibraryInput(one.wzx, one.wzl));
  // 0xFF 0xFF reads in FuzzWzl as the little-endian index length 0xFFFF. That length deletes the
  // index file and treats every remaining byte as the library.
  std::string noIndex = "\xFF\xFF" + library.wzl;
  Seed("FuzzWzl", "no-index", noIndex);
}

void ArchiveSeeds() {
  // The first PackArchiveInput argument differs between seeds built from the same archive, so the
  // same bytes are tried with different password choices.
  Seed("FuzzPak", "generation-0", PackArchiveInput(0, FixtureArchive(0, kDefaultPakPassword)));
  Seed("FuzzPak", "generation-0-legacy", PackArchiveInput(0, FixtureArchive(0, kDefaultPakPassword, true)));
  Seed("FuzzPak", "generation-1", PackArchiveInput(0, FixtureArchive(1, kDefaultPakPassword)));
  Seed("FuzzPak", "generation-2", PackArchiveInput(0, FixtureArchive(2, kDefaultPakPassword)));
  Seed("FuzzPak", "generation-2-wrong", PackArchiveInput(2, FixtureArchive(2, kDefaultPakPassword)));
  Seed("FuzzPak", "generation-3", PackArchiveInput(1, FixtureArchive(3, kArchivePassword3)));
  Seed("FuzzPak", "generation-3-default", PackArchiveInput(0, FixtureArchive(3, kDefaultPakPassword)));
  // The archive is written with the GBK form of choice 3. FuzzPak converts a non-empty chosen
  // password the same way before opening.
  Seed("FuzzPak", "generation-2-gbk-password", PackArchiveInput(3, FixtureArchive(2, Utf8ToGbk(ArchivePasswordChoices()[3]))));
}

void TextFileSeeds() {
  // Keys are spread over two sections, with values in different forms: padded, quoted,
  // '$'-prefixed, negative, and an empty line before the second section.
  const std::string config =
      "; server settings\r\n[Setup]\r\nServerAddr=0.0.0.0\r\nServerHost = 10.0.0.5\r\nServerPort=$22B8\r\n"
      "GateAddr='127.0.0.1'\r\nGatePort=-9000\r\nKeshFilePath=/srv/kesh/client\r\nPassword=\"Vost RiNel\"\r\n"
      "Resources=  Res  \r\nShowSetPakPassword=0\r\n\r\n[Other]\r\nKey=Value\r\n";
  Seed("FuzzConfigIni", "utf8", config);
  // The UTF-16LE seed adds a line whose value holds multibyte UTF-8 text, so decoding has to
  // handle characters outside ASCII.
  Seed("FuzzConfigIni", "utf16le", EncodeTextBytes(config + "Password=\xE5\xAF\x86\xE7\xA0\x81\r\n", TextEncoding::Utf16Le));
  Seed("FuzzConfigIni", "gbk", EncodeTextBytes("[setup]\nPassword=\xE5\xAF\x86\xE7\xA0\x81\nServerPort=0x10", TextEncoding::Gbk));

  // The lines include one with no bar, one with only bars and one with a third field, so
  // FuzzPakTxt's row and lookup checks see each of these forms.
  const std::string passwords =
      "/srv/kesh/client/Data/Items.pak|secret\r\n/srv/kesh/client/Data/Old.pak\r\n||\r\n"
      "/srv/kesh/client/Data/\xE5\x9C\xB0\xE5\x9B\xBE.pak|\xE5\xAF\x86\xE7\xA0\x81|extra\r\n";
  Seed("FuzzPakTxt", "utf8", passwords);
  // The same list goes out in four encodings, so FuzzPakTxt's check that the encoding survives a
  // save starts from each one.
  Seed("FuzzPakTxt", "utf8-bom", EncodeTextBytes(passwords, TextEncoding::Utf8Bom));
  Seed("FuzzPakTxt", "gbk", EncodeTextBytes(passwords, TextEncoding::Gbk));
  Seed("FuzzPakTxt", "utf16be", EncodeTextBytes(passwords, TextEncoding::Utf16Be));

  Seed("FuzzBlockIPList", "lines", "1.2.3.4\r\n 010.0.0.1 \r\n$a.0x0.-0.+1\r\nbad line\r\n1.2.3.4\n256.0.0.1\r");
  Seed("FuzzBlockIPList", "gbk", EncodeTextBytes("\xE5\x9C\xB0 1.1.1.1\r\n9.9.9.9\r\n", TextEncoding::Gbk));

  Seed("FuzzIsIPaddr", "plain", "127.0.0.1");
  Seed("FuzzIsIPaddr", "forms", " +1.$a.0x0.-0");
  Seed("FuzzIsIPaddr", "five-fields", "1.2.3.4.5");
  Seed("FuzzIsIPaddr", "too-large", "256.1.1.1");
}

}  // namespace
}  // namespace kesh::fuzz

// Returns 2 without writing anything unless exactly one argument is given. Rerunning into the same
// OUTDIR overwrites seeds of the same name and leaves any others in place.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: kesh-fuzz-seeds OUTDIR\n", stderr);
    return 2;
  }
  // Must come before the seed calls, since every Seed path is built from g_out.
  kesh::fuzz::g_out = argv[1];
  mkdir(argv[1], 0755);
  kesh::fuzz::ClientSeeds();
  kesh::fuzz::CodeSeeds();
  kesh::fuzz::LibrarySeeds();
  kesh::fuzz::ArchiveSeeds();
  kesh::fuzz::TextFileSeeds();
  return 0;
}
