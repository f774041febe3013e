/*
 * Exercises the archive format: signature detection, size rules, opening with a password, index
 * reading and the writer's refusals. Archives come from the test writer (WriteArchive,
 * BuildPakArchive), go to a temporary file and are opened with TPakFile::Open; OpenPakArchive then
 * yields a TPakOpenState that ReadPakIndex or ReadPakIndex20130901 needs, so each test follows the
 * order open file, open archive, read index. Hostile cases patch header fields in the written
 * bytes with GetHeader/PutHeader before writing.
 */
#include "resources/PakFormat.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "crypto/Bytes.h"
#include "resources/PakTestArchives.h"
#include "support/TempDir.h"

namespace kesh {
namespace {

using namespace test;

// Builds the vector from the view's size, so embedded zero bytes in the signature cases are kept.
std::vector<uint8_t> Bytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Whatever the password, some files are no archive; opening says why, and archives of every
// generation (the right password or not) are not among them.
TEST(PakOpen, FilesThatAreNoArchiveSayWhyWhateverThePassword) {
  TempDir dir;
  std::vector<uint8_t> cut = WriteArchive(2, "pw");
  // 60 bytes keep the signature but cut the header short.
  cut.resize(60);
  struct Case {
    const char* label;
    std::vector<uint8_t> bytes;
    std::string notArchive;
  } cases[] = {
      {"empty", {}, "empty file"},
      {"text", Bytes("hello, not an archive at all"), "no archive signature at its start"},
      {"cut in the header", cut, "60 bytes, shorter than its header (269 bytes)"},
      {"generation 0", WriteArchive(0, "pw"), ""},
      {"generation 2", WriteArchive(2, "pw"), ""},
      {"generation 3", WriteArchive(3, "pw"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dir.Write("x.pak", std::string(c.bytes.begin(), c.bytes.end()));
    std::optional<TPakFile> file = TPakFile::Open(dir.File("x.pak"));
    ASSERT_TRUE(file);
    // Both passwords are tried because the reason a file is no archive must not depend on the
    // password, and such a file never reports a correct password.
    for (const char* password : {"pw", "other"}) {
      TPakOpenState state = OpenPakArchive(*file, password, true);
      EXPECT_EQ(state.notArchive, c.notArchive);
      if (!c.notArchive.empty()) {
        EXPECT_FALSE(state.passwordOK);
      }
    }
  }
}

TEST(PakSignature, GenerationAndHeaderOffsetFollowTheFirstBytesInOrder) {
  struct Case {
    std::string first;
    bool matched;
    int generation;
    uint32_t headerOffset;
  };
  // Plain signatures give generation 0 with the header at 5; length-prefixed ones put the header
  // at 13 for generations 2 and 3 and at 10 for generation 1. For example, length byte 9 before
  // "QUELLMARK3" exposes only "QUELLMARK", so generation 1 and offset 1 + 9 = 10; anything
  // unmatched still reports offset 13.
  const Case cases[] = {
      {"R8TX4", true, 0, 5},
      {"kalvo and more", true, 0, 5},  // case is ignored
      {"KaLvO", true, 0, 5},
      {std::string("\x0aquellmark3\0\0", 13), true, 3, 13},
      {std::string("\x0cQUELLMARK3xy", 13), true, 3, 13},  // first 10 of 12 characters
      {std::string("\x0aQUELLMARK2\0\0", 13), true, 2, 13},
      {std::string("\x09QUELLMARK\0\0\0", 13), true, 1, 10},
      {std::string("\x0aQUELLMARK7\0\0", 13), true, 1, 10},  // only the first 9 match
      {std::string("\x09QUELLMARK3\0\0", 13), true, 1, 10},  // length 9 hides the digit
      {std::string("\x08QUELLMARK\0\0\0", 13), false, 0, 13},  // text shorter than compared
      {std::string("\xffQUELLMARK2\0\0", 13), true, 2, 13},    // damaged length: 12 characters
      {"R8TX", false, 0, 13},
      {"", false, 0, 13},
      {"PK\x03\x04 zip file", false, 0, 13},
  };
  for (const Case& c : cases) {
    TPakSignature signature = DetectPakSignature(Bytes(c.first));
    EXPECT_EQ(signature.matched, c.matched) << c.first;
    EXPECT_EQ(signature.generation, c.generation) << c.first;
    EXPECT_EQ(signature.headerOffset, c.headerOffset) << c.first;
  }
}

TEST(PakSizes, RawSizeRuleAndGeneration3StoredSize) {
  struct RawCase {
    uint8_t format;
    int16_t width, height;
    bool alpha;
    int64_t size;
  };
  // The alpha cases add the width rounded up to four bytes per line: 10 becomes 12, times 2 lines
  // is the 24 added to 192; pfDevice contributes only that alpha part, 12 × 9. The 32767 × 32767
  // case needs far more than 32 bits, and pf4bit gives 0.
  const RawCase raw[] = {
      {pf24bit, 10, 2, false, 32 * 2 * 3}, {pf24bit, 10, 2, true, 192 + 12 * 2}, {pf8bit, 5, 4, false, 8 * 4},
      {pf16bit, 3, 3, false, 8 * 3 * 2},   {pf15bit, 3, 3, false, 8 * 3 * 2},    {pf32bit, 2, 2, false, 8 * 2 * 4},
      {pf4bit, 50, 50, false, 0},          {pfDevice, 9, 9, true, 12 * 9},       {pf32bit, 32767, 32767, false,
                                                                                  int64_t{131068} * 32767 * 4},
  };
  for (const RawCase& c : raw) {
    TPakImageInfo info;
    info.PixelFormat = c.format;
    info.nWidth = c.width;
    info.nHeight = c.height;
    info.boAlpha = c.alpha;
    EXPECT_EQ(PakRawDataSize(info), c.size) << int(c.format) << " " << c.width << "x" << c.height;
  }
  TPakImageInfo negative;
  negative.nWidth = -100;
  negative.nHeight = -100;
  // Negative dimensions give no size at all rather than a negative one.
  EXPECT_EQ(PakRawDataSize(negative), std::nullopt);

  struct StoredCase {
    uint8_t encrypt;
    int32_t length;
    int64_t size;
  };
  // With btEncrypt 1 the stored length is rounded up to 16-byte blocks (5 and 16 give 16, 17 gives
  // 32); encrypt values 0 and 2 store the length unchanged.
  for (StoredCase c : {StoredCase{1, 5, 16}, {1, 16, 16}, {1, 17, 32}, {0, 5, 5}, {2, 17, 17}}) {
    TPakIndexHeader20130901 record;
    record.btEncrypt = c.encrypt;
    record.Length = c.length;
    EXPECT_EQ(PakStoredSize20130901(record), c.size);
  }
}

// Every generation written by our writer opens with its password and refuses another; the index
// leads to the entries as written.
TEST(PakArchive, WrittenArchivesOpenWithTheirPasswordOnlyInEveryGeneration) {
  TempDir dir;
  for (int generation = 0; generation <= 3; ++generation) {
    SCOPED_TRACE("generation " + std::to_string(generation));
    dir.Write("a.pak", AsText(WriteArchive(generation, "s3cret")));
    std::optional<TPakFile> file = TPakFile::Open(dir.File("a.pak"));
    ASSERT_TRUE(file);

    TPakOpenState right = OpenPakArchive(*file, "s3cret", true);
    EXPECT_TRUE(right.signature.matched);
    EXPECT_EQ(right.generation, generation);
    EXPECT_TRUE(right.passwordOK);
    std::string problem;
    if (generation == 3) {
      EXPECT_EQ(right.checkText, "QUELLMARK3");
      // In generation 3 the index needs the password again, and the stored entry starts right
      // after the 269-byte header area.
      std::vector<TPakIndexHeader20130901> index = ReadPakIndex20130901(*file, right, "s3cret", &problem);
      ASSERT_EQ(index.size(), size_t{kStandardEntryCount});
      EXPECT_EQ(index[kStoredEntry].Offset, 269);
      EXPECT_EQ(index[kStoredEntry].Length, 100);
      EXPECT_EQ(index[kStoredEntry].FileType, ptImage);
      EXPECT_EQ(index[kEmptyEntry].Length, 0);
      EXPECT_EQ(file->ReadAt(index[kStoredEntry].Offset, 100), StoredBytes());
    } else {
      EXPECT_EQ(right.header.ImageCount, uint32_t{kStandardEntryCount});
      EXPECT_EQ(right.header.Title, "test archive");
      TKeyMaterial key = DeriveKeyMaterial("s3cret");
      // The header read back holds the key material derived from the password, not the zeros the
      // writer stored.
      EXPECT_EQ(right.header.KeyData, key.KeyData);  // the password's material replaces the stored zeros
      EXPECT_EQ(right.header.Chain, key.Chain);
      std::vector<int32_t> index = ReadPakIndex(*file, right, &problem);
      ASSERT_EQ(index.size(), size_t{kStandardEntryCount});
      EXPECT_EQ(index[kStoredEntry], static_cast<int32_t>(HeaderEnd(generation)));
      EXPECT_EQ(index[kEmptyEntry], 0);
      std::vector<uint8_t> stored = file->ReadAt(index[kStoredEntry], kPakImageInfoSize);
      TPakRecordBytes record{};
      std::copy(stored.begin(), stored.end(), record.begin());
      // The image record at the entry's offset is deciphered with the same key before parsing, and
      // the entry's 100 data bytes begin 16 bytes after that offset.
      TPakImageInfo info = ParsePakImageInfo(CipherPakImageInfo(record, key));
      EXPECT_EQ(info.Length, 100);
      EXPECT_EQ(info.nWidth, 20);
      EXPECT_EQ(info.px, -3);
      EXPECT_EQ(file->ReadAt(index[kStoredEntry] + 16, 100), StoredBytes());
    }
    EXPECT_EQ(problem, "");

    // A password differing only in case is refused, yet the generation is still detected.
    TPakOpenState wrong = OpenPakArchive(*file, "S3CRET", true);  // case matters in passwords
    EXPECT_FALSE(wrong.passwordOK);
    EXPECT_EQ(wrong.generation, generation);
  }
}

TEST(PakArchive, CheckTextsAreAcceptedWhateverTheGenerationButNotForGeneration3) {
  TempDir dir;
  struct Case {
    int generation;
    std::string checkText;
    bool ok;
  };
  // Generations 0 to 2 accept any of the upper-case check texts of the older generations but
  // neither lower case nor "QUELLMARK3"; generation 3 accepts only its own.
  const Case cases[] = {
      {2, "R8TX4", true},       {0, "QUELLMARK2", true}, {1, "QUELLMARK", true}, {1, "quellmark", false},
      {2, "QUELLMARK3", false}, {3, "QUELLMARK2", false}, {3, "QUELLMARK3", true},
  };
  for (const Case& c : cases) {
    TPakWriteOptions options;
    options.generation = c.generation;
    options.password = "pw";
    options.checkText = c.checkText;
    dir.Write("c.pak", AsText(BuildPakArchive(options, StandardEntries())));
    std::optional<TPakFile> file = TPakFile::Open(dir.File("c.pak"));
    ASSERT_TRUE(file);
    EXPECT_EQ(OpenPakArchive(*file, "pw", true).passwordOK, c.ok) << c.generation << " " << c.checkText;
  }
}

TEST(PakArchive, LowerCaseSignaturesOpenAsTheirGeneration) {
  TempDir dir;
  // Unlike check texts, signatures are matched without regard to case, so each lower-case one
  // still opens as its generation.
  const std::pair<int, std::string> cases[] = {{0, "kalvo"}, {1, "quellmark"}, {2, "quellmark2"}, {3, "quellmark3"}};
  for (const auto& [generation, signature] : cases) {
    TPakWriteOptions options;
    options.generation = generation;
    options.password = "pw";
    options.signature = signature;
    dir.Write("s.pak", AsText(BuildPakArchive(options, StandardEntries())));
    TPakOpenState state = OpenPakArchive(*TPakFile::Open(dir.File("s.pak")), "pw", true);
    EXPECT_EQ(state.generation, generation);
    EXPECT_TRUE(state.passwordOK) << signature;
  }
}

// A generation-0 archive without check text proves its password by the key material it stores:
// the reader gives it a check text in memory, the password window's check does not.
TEST(PakArchive, Generation0WithoutCheckTextOpensByItsStoredKeyMaterial) {
  TempDir dir;
  TPakWriteOptions options;
  options.generation = 0;
  options.password = "legacy";
  options.legacyNoCheckText = true;
  std::vector<uint8_t> bytes = BuildPakArchive(options, StandardEntries());
  dir.Write("l.pak", AsText(bytes));
  std::optional<TPakFile> file = TPakFile::Open(dir.File("l.pak"));

  // The third argument allows the in-memory check text; passing false at the later call leaves the
  // right password refused.
  TPakOpenState upgraded = OpenPakArchive(*file, "legacy", true);
  EXPECT_TRUE(upgraded.checkCodeUpgraded);
  EXPECT_TRUE(upgraded.passwordOK);
  EXPECT_EQ(upgraded.checkText, "R8TX4");
  EXPECT_EQ(ReadPakIndex(*file, upgraded, nullptr).size(), size_t{kStandardEntryCount});

  EXPECT_FALSE(OpenPakArchive(*file, "legacy", false).passwordOK);
  TPakOpenState other = OpenPakArchive(*file, "other", true);
  EXPECT_FALSE(other.checkCodeUpgraded);
  EXPECT_FALSE(other.passwordOK);
  // Nothing was written back.
  EXPECT_EQ(dir.Read("l.pak"), AsText(bytes));
}

TEST(PakArchive, UnknownSignatureReadsAsGeneration0AtOffset13AndFails) {
  TempDir dir;
  std::vector<uint8_t> bytes = WriteArchive(2, "pw");
  // One changed letter makes the signature unknown, so the reader falls back to generation 0 with
  // the header at 13, ending at 13 + 257, and the password check fails.
  bytes[1] = 'X';  // "QXELLMARK2"
  dir.Write("u.pak", AsText(bytes));
  TPakOpenState state = OpenPakArchive(*TPakFile::Open(dir.File("u.pak")), "pw", true);
  EXPECT_FALSE(state.signature.matched);
  EXPECT_EQ(state.generation, 0);
  EXPECT_EQ(state.headerEnd, 13u + 257u);
  EXPECT_FALSE(state.passwordOK);
}

// Counts, offsets and sizes in a header are bounded by the file: a hostile header costs at most
// what the file holds.
TEST(PakArchive, IndexReadsAreBoundedByTheFile) {
  TempDir dir;
  for (int generation = 0; generation <= 2; ++generation) {
    SCOPED_TRACE("generation " + std::to_string(generation));
    std::vector<uint8_t> bytes = WriteArchive(generation, "pw");
    const size_t indexAt = GetHeader(bytes, generation).IndexOffSet;
    struct Case {
      uint32_t count;
      uint32_t offset;
      size_t expected;
      bool problem;
    };
    // The index is read in chained blocks of five 4-byte entries, 20 bytes each; a count of 7
    // yields only the one whole block of 5, and a huge count yields only the 20 bytes the file
    // holds. Offsets outside the file or inside the header give nothing, and every shortfall is
    // reported as a problem.
    const Case cases[] = {
        {0xFFFFFFFFu, static_cast<uint32_t>(indexAt), 0, true},  // 20 bytes of index: one chained block
        {0x7FFFFFFFu, 0xFFFFFFF0u, 0, true},                     // index beyond the end
        {5, 3, 0, true},                                         // index inside the header
        {7, static_cast<uint32_t>(indexAt), 5, true},            // two short: whole blocks only
        {5, static_cast<uint32_t>(indexAt), 5, false},
    };
    for (const Case& c : cases) {
      std::vector<uint8_t> hostile = bytes;
      TPakFileHeader header = GetHeader(hostile, generation);
      header.ImageCount = c.count;
      header.IndexOffSet = c.offset;
      PutHeader(hostile, generation, header);
      dir.Write("h.pak", AsText(hostile));
      std::optional<TPakFile> file = TPakFile::Open(dir.File("h.pak"));
      TPakOpenState state = OpenPakArchive(*file, "pw", true);
      ASSERT_TRUE(state.passwordOK);
      std::string problem;
      std::vector<int32_t> index = ReadPakIndex(*file, state, &problem);
      // Whatever the header claims, the entries returned never take more bytes than the file has.
      EXPECT_LE(index.size() * 4, static_cast<size_t>(file->Size()));
      if (c.count == 0xFFFFFFFFu) {
        EXPECT_EQ(index.size(), 5u);  // 20 bytes = one whole block
      } else {
        EXPECT_EQ(index.size(), c.expected) << c.count << " at " << c.offset;
      }
      EXPECT_EQ(!problem.empty(), c.problem) << problem;
    }
  }

  std::vector<uint8_t> bytes = WriteArchive(3, "pw");
  struct Case3 {
    int32_t count;
    uint32_t offset;
    uint32_t size;
    size_t expected;
  };
  TPakFileHeader20130901 original = GetHeader3(bytes);
  // For generation 3 the count, offset and size are all checked: a negative count or an offset
  // inside the header gives nothing, a huge count or size gives only the five records present, and
  // a size of 75 leaves room for just four whole records.
  const Case3 cases3[] = {
      {0x7FFFFFFF, original.IndexOffSet, 0xFFFFFFFFu, 5},  // only what the file holds
      {-5, original.IndexOffSet, original.IndexSize, 0},
      {5, 100, original.IndexSize, 0},                     // inside the header
      {5, original.IndexOffSet, 75, 4},                    // not whole blocks: whole records only
      {3, original.IndexOffSet, original.IndexSize, 3},
      {5, 0xFFFFFF00u, 80, 0},
  };
  for (const Case3& c : cases3) {
    std::vector<uint8_t> hostile = bytes;
    TPakFileHeader20130901 header = original;
    header.ImageCount = c.count;
    header.IndexOffSet = c.offset;
    header.IndexSize = c.size;
    PutHeader3(hostile, header);
    dir.Write("h3.pak", AsText(hostile));
    std::optional<TPakFile> file = TPakFile::Open(dir.File("h3.pak"));
    TPakOpenState state = OpenPakArchive(*file, "pw", true);
    ASSERT_TRUE(state.passwordOK);
    EXPECT_EQ(ReadPakIndex20130901(*file, state, "pw", nullptr).size(), c.expected) << c.count << " " << c.size;
  }
}

TEST(PakArchive, Generation3RecordsAreReadableOnlyBehindTheHeaderAndInsideTheFile) {
  struct Case {
    int64_t offset;
    int32_t length;
    uint8_t encrypt;
    bool readable;
  };
  const int64_t size = 1000;
  // Data must start at or after 269 and end within the 1000-byte file with a positive length. An
  // encrypted length 1 is stored as 16 bytes, so 984 + 16 = 1000 fits while 985 does not; 990 + 11
  // = 1001 is one byte past the end.
  const Case cases[] = {
      {268, 1, 0, false},  {269, 1, 0, true},     {999, 1, 0, true},  {1000, 1, 0, false}, {269, 0, 0, false},
      {269, -4, 0, false}, {990, 11, 0, false},   {984, 1, 1, true},  {985, 1, 1, false},  {-5, 1, 0, false},
      {269, 0x7FFFFFFF, 0, false},
  };
  for (const Case& c : cases) {
    TPakIndexHeader20130901 record;
    record.Offset = c.offset;
    record.Length = c.length;
    record.btEncrypt = c.encrypt;
    EXPECT_EQ(PakRecordReadable20130901(record, size), c.readable) << c.offset << " " << c.length;
  }
}

TEST(PakFile, ReadsStopAtTheEndOfTheFile) {
  TempDir dir;
  dir.Write("f.bin", "0123456789");
  std::optional<TPakFile> file = TPakFile::Open(dir.File("f.bin"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Size(), 10);
  // Reads are clipped at the end of the file: 100 bytes asked for at offset 6 give the four that
  // exist.
  EXPECT_EQ(AsText(file->ReadAt(6, 100)), "6789");
  EXPECT_TRUE(file->ReadAt(10, 4).empty());
  EXPECT_TRUE(file->ReadAt(-1, 4).empty());
  // An offset plus a size this large must give an empty result rather than wrapping around and
  // reading.
  EXPECT_TRUE(file->ReadAt(0x7FFFFFFFFFFFLL, SIZE_MAX).empty());
  EXPECT_EQ(file->ReadAt(0, SIZE_MAX).size(), 10u);
  std::string error;
  EXPECT_FALSE(TPakFile::Open(dir.File("missing.pak"), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(TPakFile::Open(dir.path().string()));  // a folder is no archive
#ifdef _WIN32
  const std::string notAFile = "NUL";  // a device, refused by the same check as a pipe
#else
  const std::string notAFile = dir.File("pipe.pak");
  ASSERT_EQ(mkfifo(notAFile.c_str(), 0600), 0);
#endif
  // A pipe would block a reader until someone writes, so opening checks the file type before
  // reading and reports it.
  EXPECT_FALSE(TPakFile::Open(notAFile, &error));  // refused at once, not waited on
  EXPECT_EQ(error, "not a regular file");
}

TEST(PakWriter, RefusesWhatCannotBeWritten) {
  TPakWriteOptions options;
  options.generation = 4;
  // Generations run from 0 to 3 only.
  EXPECT_THROW(BuildPakArchive(options, {}), std::invalid_argument);
  options.generation = 1;
  // Generation 1 refuses this stored entry even though the same options with no entries are
  // accepted below.
  EXPECT_THROW(BuildPakArchive(options, {Entry(TPakEntryKind::Stored, {}, 20, 20)}), std::invalid_argument);
  options.legacyNoCheckText = true;
  // The option to write no check text is refused in generation 1; it is reset before the title
  // check so that only one option is wrong at a time.
  EXPECT_THROW(BuildPakArchive(options, {}), std::invalid_argument);
  options.legacyNoCheckText = false;
  options.title = std::string(41, 't');
  // A 41-character title is refused.
  EXPECT_THROW(BuildPakArchive(options, {}), std::invalid_argument);
  options.generation = 0;
  options.title.clear();
  // "R8TX" is refused because the reader does not recognise it as a signature.
  options.signature = "R8TX";
  EXPECT_THROW(BuildPakArchive(options, {}), std::invalid_argument);
  // An archive without entries is valid in every generation.
  for (int generation = 0; generation <= 3; ++generation) {
    TPakWriteOptions empty;
    empty.generation = generation;
    EXPECT_NO_THROW(BuildPakArchive(empty, {}));
  }
}

}  // namespace
}  // namespace kesh
