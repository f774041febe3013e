#include "resources/ResourcesPak.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/PasswordToken.h"
#include "platform/Log.h"
#include "platform/TickClock.h"
#include "resources/PakPasswords.h"
#include "resources/PakTestArchives.h"
#include "support/FakeClient.h"
#include "support/TempDir.h"

namespace kesh {
namespace {

using namespace test;

bool HasLogLine(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

class PakProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTestTickCount(1000);
    TakeLogLines();
    provider = std::make_unique<TResourcePakList>();  // its eviction clock starts now
  }
  void TearDown() override { ClearTestTickCount(); }

  // Writes an archive of `generation` sealed with `password` and lists it.
  std::string AddArchive(const std::string& name, int generation, const std::string& password,
                         const std::vector<TPakWriteEntry>& entries = StandardEntries()) {
    return AddFile(name, AsText(WriteArchive(generation, password, entries)));
  }
  std::string AddFile(const std::string& name, const std::string& bytes) {
    dir.Write("Data/" + name, bytes);
    provider->Add(dir.File("Data/" + name));
    return dir.File("Data/" + name);
  }

  // A copy: the client's list of replies grows with every request.
  RecordedReply Ask(const std::string& name, TUpdateFileType type, int32_t index = 0) {
    auto record = std::make_unique<TUpdateData>();
    record->DataType = type;
    record->FileName = name;
    record->Index = index;
    record->ClientObject = &client;
    provider->Update(std::move(record));
    size_t before = client.replies.size();
    provider->Run();
    EXPECT_EQ(client.replies.size(), before + 1) << "no reply for " << name << " #" << index;
    return client.replies.back();
  }

  TempDir dir;
  std::unique_ptr<TResourcePakList> provider;
  FakeClient client;
};

// The summary of each generation: count and code, and what a client needs to decipher entries.
TEST_F(PakProviderTest, SummariesCarryCountAndKeyMaterialOrTokenInEveryGeneration) {
  std::string names[4];
  for (int generation = 0; generation <= 3; ++generation) {
    names[generation] = AddArchive("g" + std::to_string(generation) + ".pak", generation, "vostrinel");
  }
  provider->Initialize();  // no password list: the default password
  for (int generation = 0; generation <= 3; ++generation) {
    SCOPED_TRACE("generation " + std::to_string(generation));
    const RecordedReply& reply = Ask(names[generation], utIndex);
    EXPECT_EQ(reply.header.Code, kReplyStoredData);
    EXPECT_EQ(reply.header.Checksum, BodyChecksum(reply.body.data(), reply.body.size()));
    EXPECT_EQ(reply.stream, stPak);
    ASSERT_EQ(reply.body.size(), generation == 3 ? 56u : 153u);
    EXPECT_EQ(Le32(reply.body.data()), uint32_t{kStandardEntryCount});
    EXPECT_EQ(reply.body[4], generation);
    if (generation == 3) {
      std::string token = PasswordToken("vostrinel");
      ASSERT_EQ(reply.body[5], token.size());
      std::string sent(reply.body.begin() + 6, reply.body.begin() + 6 + reply.body[5]);
      EXPECT_EQ(sent, token);
      EXPECT_EQ(PasswordFromToken(sent), "vostrinel");
      EXPECT_TRUE(std::all_of(reply.body.begin() + 6 + reply.body[5], reply.body.end(), [](uint8_t b) { return b == 0; }));
    } else {
      TKeyMaterial key = DeriveKeyMaterial("vostrinel");
      EXPECT_TRUE(std::equal(key.KeyData.begin(), key.KeyData.end(), reply.body.begin() + 5));
      EXPECT_TRUE(std::equal(key.Chain.begin(), key.Chain.end(), reply.body.begin() + 5 + 128));
    }
  }
  EXPECT_FALSE(client.ghost);
}

TEST_F(PakProviderTest, WrongPasswordIsLoggedAndEverythingAnswers206) {
  std::string names[4];
  for (int generation = 0; generation <= 3; ++generation) {
    names[generation] = AddArchive("w" + std::to_string(generation) + ".pak", generation, "theirs");
  }
  TPakPasswordList passwords;
  passwords.SetLines({names[1] + "|mine", names[3] + "||mine"});
  provider->SetPasswords(&passwords);
  provider->Initialize();
  std::vector<std::string> log = TakeLogLines();
  for (int generation = 0; generation <= 3; ++generation) {
    SCOPED_TRACE("generation " + std::to_string(generation));
    EXPECT_TRUE(HasLogLine(log, "] 密码错误:" + names[generation]));
    const RecordedReply& summary = Ask(names[generation], utIndex);
    EXPECT_EQ(summary.header.Code, kReplyNotAvailable);
    ASSERT_EQ(summary.body.size(), generation == 3 ? 56u : 153u);  // the body goes out all the same
    EXPECT_EQ(Le32(summary.body.data()), 0u);
    if (generation == 3) {
      std::string sent(summary.body.begin() + 6, summary.body.begin() + 6 + summary.body[5]);
      EXPECT_EQ(PasswordFromToken(sent), "mine");
    } else {
      TKeyMaterial configured = DeriveKeyMaterial(generation == 1 ? "mine" : "vostrinel");
      EXPECT_TRUE(std::equal(configured.KeyData.begin(), configured.KeyData.end(), summary.body.begin() + 5));
    }
    EXPECT_EQ(Ask(names[generation], utImage, kStoredEntry).header.Code, kReplyNotAvailable);
  }
  EXPECT_FALSE(client.ghost);
}

// Files that are no archive whatever the password: empty, a generation-2 archive whose signature
// was damaged (its header, read as generation 0 at offset 13, would still show a valid check
// text, yet it must not be opened), or one cut inside its header. The log says what they are,
// not that the password is wrong.
TEST_F(PakProviderTest, FilesThatAreNoArchiveAreLoggedAsSuchAndAnswer206) {
  std::vector<uint8_t> damaged = WriteArchive(2, "vostrinel");
  damaged[1] = 'Q' + 1;
  std::vector<uint8_t> cut = WriteArchive(2, "vostrinel");
  cut.resize(60);  // inside the header, before its check text
  struct Case {
    const char* file;
    std::vector<uint8_t> bytes;
    std::string reason;
    uint8_t generation;  // as the summary reports it: what the signature says, else 0
  } cases[] = {
      {"empty.pak", {}, "(empty file)", 0},
      {"sig.pak", damaged, "(no archive signature at its start)", 0},
      {"cut.pak", cut,
       "(" + std::to_string(cut.size()) + " bytes, shorter than its header (" + std::to_string(HeaderEnd(2)) + " bytes))",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    provider->Clear();
    TakeLogLines();
    std::string name = AddFile(c.file, AsText(c.bytes));
    provider->Initialize();
    std::vector<std::string> log = TakeLogLines();
    EXPECT_TRUE(HasLogLine(log, "] 不是Pak文件: " + name + " " + c.reason)) << ::testing::PrintToString(log);
    EXPECT_FALSE(HasLogLine(log, "密码错误"));
    const RecordedReply summary = Ask(name, utIndex);
    EXPECT_EQ(summary.header.Code, kReplyNotAvailable);
    ASSERT_EQ(summary.body.size(), 153u);
    EXPECT_EQ(Le32(summary.body.data()), 0u);
    EXPECT_EQ(summary.body[4], c.generation);
    EXPECT_EQ(Ask(name, utImage, kStoredEntry).header.Code, kReplyNotAvailable);
  }
}

// Entry replies of generations 0-2: stored data behind the stored record, raw rows compressed only
// when that makes them smaller, empty entries, and images too small to draw.
TEST_F(PakProviderTest, EntryRepliesOfGenerations0To2) {
  for (int generation = 0; generation <= 2; ++generation) {
    SCOPED_TRACE("generation " + std::to_string(generation));
    provider->Clear();
    std::vector<uint8_t> archive = WriteArchive(generation, "pw");
    std::string name = AddFile("e" + std::to_string(generation) + ".pak", AsText(archive));
    TPakPasswordList passwords;
    passwords.SetLines({name + "|pw"});
    provider->SetPasswords(&passwords);
    provider->Initialize();
    const TKeyMaterial key = DeriveKeyMaterial("pw");
    const size_t first = HeaderEnd(generation);

    const RecordedReply stored = Ask(name, utImage, kStoredEntry);
    EXPECT_EQ(stored.header.Code, kReplyStoredData);
    ASSERT_EQ(stored.body.size(), 16u + 100u);
    EXPECT_EQ(stored.header.Checksum, BodyChecksum(stored.body.data(), stored.body.size()));
    EXPECT_TRUE(std::equal(stored.body.begin(), stored.body.begin() + 16, archive.begin() + first));
    TPakRecordBytes record{};
    std::copy_n(stored.body.begin(), 16, record.begin());
    EXPECT_EQ(ParsePakImageInfo(CipherPakImageInfo(record, key)).Length, 100);
    EXPECT_EQ(std::vector<uint8_t>(stored.body.begin() + 16, stored.body.end()), StoredBytes());

    const RecordedReply packed = Ask(name, utImage, kRawPackable);
    EXPECT_EQ(packed.header.Code, kReplyPackedData);
    std::vector<uint8_t> inflated = Inflate(packed.body);
    ASSERT_EQ(inflated.size(), 16u + 400u);
    std::copy_n(inflated.begin(), 16, record.begin());
    TPakImageInfo info = ParsePakImageInfo(CipherPakImageInfo(record, key));
    EXPECT_EQ(info.Length, 0);
    EXPECT_EQ(info.nWidth, 40);
    EXPECT_TRUE(std::all_of(inflated.begin() + 16, inflated.end(), [](uint8_t b) { return b == 0x42; }));

    const RecordedReply noise = Ask(name, utImage, kRawNoise);
    EXPECT_EQ(noise.header.Code, kReplyStoredData);
    ASSERT_EQ(noise.body.size(), 16u + 24u);
    EXPECT_EQ(std::vector<uint8_t>(noise.body.begin() + 16, noise.body.end()), Noise(24, 7));

    const RecordedReply empty = Ask(name, utImage, kEmptyEntry);
    EXPECT_EQ(empty.header.Code, kReplyStoredData);
    EXPECT_EQ(empty.header.Length, 0u);
    EXPECT_EQ(empty.header.Checksum, 0u);

    for (int32_t index : {int32_t{kTinyImage}, int32_t{kTinyImage}, -1, int32_t{kStandardEntryCount}, 0x10000}) {
      EXPECT_EQ(Ask(name, utImage, index).header.Code, kReplyNotAvailable) << index;
    }
    EXPECT_FALSE(client.ghost);
    provider->SetPasswords(nullptr);
  }
}

TEST_F(PakProviderTest, RawImagePastTheEndOfTheFileIsZeroFilled) {
  // pf24bit 10 x 2 asks for 192 bytes (three times the 64 bytes of rows); the archive ends after
  // the rows it stored, so the rest of the reply is zeros.
  std::vector<TPakWriteEntry> entries = {Entry(TPakEntryKind::Raw, std::vector<uint8_t>(64, 0xEE), 10, 2, pf24bit)};
  entries[0].info.boAlpha = 1;  // 24 more
  std::vector<uint8_t> archive = WriteArchive(2, "vostrinel", entries);
  // Move the index in front of the entry so that the entry is the last thing in the file.
  TPakFileHeader header = GetHeader(archive, 2);
  std::vector<uint8_t> index(archive.begin() + header.IndexOffSet, archive.end());
  std::vector<uint8_t> entry(archive.begin() + 269, archive.begin() + header.IndexOffSet);
  std::vector<uint8_t> moved(archive.begin(), archive.begin() + 269);
  TKeyMaterial key = DeriveKeyMaterial("vostrinel");
  const uint32_t entryAt = 269 + 20;  // behind the index, which gets a 20-byte slot
  std::vector<uint8_t> offsets = {static_cast<uint8_t>(entryAt), static_cast<uint8_t>(entryAt >> 8), 0, 0};
  std::vector<uint8_t> block = EncipherChained(offsets, key);
  moved.insert(moved.end(), block.begin(), block.end());
  moved.resize(269 + 20, 0);
  moved.insert(moved.end(), entry.begin(), entry.end());
  header.IndexOffSet = 269;
  PutHeader(moved, 2, header);
  std::string name = AddFile("tail.pak", AsText(moved));
  provider->Initialize();

  const RecordedReply& reply = Ask(name, utImage, 0);
  std::vector<uint8_t> body = reply.header.Code == kReplyPackedData ? Inflate(reply.body) : reply.body;
  ASSERT_EQ(body.size(), 16u + 192u + 24u);
  EXPECT_TRUE(std::all_of(body.begin() + 16, body.begin() + 16 + 64, [](uint8_t b) { return b == 0xEE; }));
  EXPECT_TRUE(std::all_of(body.begin() + 16 + 64, body.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(PakProviderTest, Generation3EntryRepliesCarryTheRecordFieldsAndTheStoredSize) {
  std::vector<TPakWriteEntry> entries = StandardEntries();
  entries[kRawPackable].encrypt = true;  // 400 bytes: already whole blocks
  entries[kTinyImage].encrypt = true;    // 3 bytes: one block
  entries[kTinyImage].fileType = ptWav;
  std::vector<uint8_t> archive = WriteArchive(3, "vostrinel", entries);
  std::string name = AddFile("g3.pak", AsText(archive));
  provider->Initialize();

  const RecordedReply stored = Ask(name, utImage, kStoredEntry);
  EXPECT_EQ(stored.header.Code, kReplyStoredData);
  ASSERT_EQ(stored.body.size(), 7u + 100u);
  EXPECT_EQ(stored.body[0], ptImage);
  EXPECT_EQ(stored.body[1], 2);  // compression type, passed on
  EXPECT_EQ(stored.body[2], 0);
  EXPECT_EQ(Le32(stored.body.data() + 3), 100u);
  EXPECT_EQ(std::vector<uint8_t>(stored.body.begin() + 7, stored.body.end()), StoredBytes());

  const RecordedReply small = Ask(name, utImage, kTinyImage);  // pixel counts do not matter here
  ASSERT_EQ(small.body.size(), 7u + 16u);
  EXPECT_EQ(small.body[0], ptWav);
  EXPECT_EQ(small.body[2], 1);
  EXPECT_EQ(Le32(small.body.data() + 3), 3u);
  std::vector<uint8_t> plain = *AesDecryptBlocks(std::vector<uint8_t>(small.body.begin() + 7, small.body.end()),
                                                 "vostrinel");
  EXPECT_EQ(std::vector<uint8_t>(plain.begin(), plain.begin() + 3), (std::vector<uint8_t>{1, 2, 3}));

  EXPECT_EQ(Ask(name, utImage, kEmptyEntry).header.Code, kReplyNotAvailable);
  EXPECT_EQ(Ask(name, utImage, -1).header.Code, kReplyNotAvailable);
  EXPECT_EQ(Ask(name, utImage, kStandardEntryCount).header.Code, kReplyNotAvailable);
  EXPECT_FALSE(client.ghost);
}

TEST_F(PakProviderTest, Generation3RecordsOutsideTheDataAnswer206) {
  std::vector<uint8_t> archive = WriteArchive(3, "vostrinel", {});
  archive.resize(400, 0x5A);
  const int64_t end = 400 + 7 * 16;  // the index of seven records goes last
  const std::vector<TPakIndexHeader20130901> records = {
      {ptFile, 0, 0, 0, 268, 1},          // inside the header
      {ptFile, 0, 0, 0, 269, 1},          // the first data byte: a 22-byte reply
      {ptFile, 0, 0, 0, end - 1, 2},      // runs past the end
      {ptFile, 0, 0, 0, 5000, 1},         // past the end
      {ptFile, 0, 0, 0, 270, -1},
      {ptFile, 0, 1, 0, end - 10, 5},     // enciphered: 16 bytes pass the end
      {ptFile, 0, 1, 0, end - 16, 5},     // 16 bytes end exactly at the end
  };
  PutIndex3(archive, "vostrinel", records);
  std::string name = AddFile("r3.pak", AsText(archive));
  provider->Initialize();
  const uint16_t expected[] = {206, 202, 206, 206, 206, 206, 202};
  for (int32_t i = 0; i < static_cast<int32_t>(records.size()); ++i) {
    const RecordedReply& reply = Ask(name, utImage, i);
    EXPECT_EQ(reply.header.Code, expected[i]) << i;
    if (i == 1) {
      EXPECT_EQ(kReplyHeaderSize + reply.body.size(), 22u);
    }
  }
  EXPECT_FALSE(client.ghost);
}

TEST_F(PakProviderTest, UnknownArchivesGetA14ByteSummaryAndDropTheClientOnEntryRequests) {
  std::string name = AddArchive("known.pak", 2, "vostrinel");
  provider->InsertFirst(dir.File("ZaverUI.Pak"));  // listed, file missing
  provider->Initialize();

  const RecordedReply& unknown = Ask(dir.File("Data/other.pak"), utIndex);
  EXPECT_EQ(unknown.header.Code, kReplyNotAvailable);
  EXPECT_EQ(unknown.header.Length, 0u);

  const RecordedReply& missing = Ask(dir.File("zaverui.pak"), utIndex);  // an archive without file
  EXPECT_EQ(missing.header.Code, kReplyNotAvailable);
  ASSERT_EQ(missing.body.size(), 153u);
  EXPECT_TRUE(std::all_of(missing.body.begin(), missing.body.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(Ask(dir.File("ZAVERUI.PAK"), utImage, 0).header.Code, kReplyNotAvailable);

  EXPECT_EQ(Ask(dir.File("DATA/KNOWN.PAK"), utIndex).header.Code, kReplyStoredData);  // ASCII case ignored
  EXPECT_EQ(provider->Names().front(), dir.File("ZaverUI.Pak"));
  EXPECT_FALSE(client.ghost);

  auto record = std::make_unique<TUpdateData>();
  record->DataType = utImage;
  record->FileName = dir.File("Data/other.pak");
  record->ClientObject = &client;
  provider->Update(std::move(record));
  size_t before = client.replies.size();
  provider->Run();
  EXPECT_EQ(client.replies.size(), before);
  EXPECT_TRUE(client.ghost);
  (void)name;
}

TEST_F(PakProviderTest, WholeFileRequestsGetNoReply) {
  std::string name = AddArchive("f.pak", 1, "vostrinel");
  provider->Initialize();
  auto record = std::make_unique<TUpdateData>();
  record->DataType = utFiles;
  record->FileName = name;
  record->ClientObject = &client;
  provider->Update(std::move(record));
  provider->Run();
  EXPECT_TRUE(client.replies.empty());
  EXPECT_FALSE(client.ghost);
}

// A reply is read from the file once, kept while it is asked for, and dropped after more than 30
// idle seconds; the next request reads the file again.
TEST_F(PakProviderTest, CachedRepliesAreEvictedAfterThirtyIdleSeconds) {
  for (int generation : {1, 3}) {
    SCOPED_TRACE("generation " + std::to_string(generation));
    SetTestTickCount(1000);
    provider = std::make_unique<TResourcePakList>();
    std::vector<uint8_t> archive = WriteArchive(generation, "vostrinel");
    std::string name = AddFile("c" + std::to_string(generation) + ".pak", AsText(archive));
    provider->Initialize();
    TResourcePak* pak = provider->Find(name);
    ASSERT_NE(pak, nullptr);

    EXPECT_EQ(Ask(name, utImage, kStoredEntry).body.back(), StoredBytes().back());
    EXPECT_TRUE(pak->IsCached(kStoredEntry));
    // Change the stored bytes in place: a cached reply does not see it.
    size_t at = AsText(archive).find(AsText(StoredBytes()));
    ASSERT_NE(at, std::string::npos);
    archive[at + 99] ^= 0xFF;
    dir.Write("Data/c" + std::to_string(generation) + ".pak", AsText(archive));
    EXPECT_EQ(Ask(name, utImage, kStoredEntry).body.back(), StoredBytes().back());

    AdvanceTestTickCount(25000);
    Ask(name, utImage, kStoredEntry);  // a hit refreshes the entry
    AdvanceTestTickCount(25000);
    provider->Run();  // 50 s since the last pass, 25 s idle: kept
    EXPECT_TRUE(pak->IsCached(kStoredEntry));
    AdvanceTestTickCount(10001);
    provider->Run();  // less than 30 s since the list's last pass: nothing happens
    EXPECT_TRUE(pak->IsCached(kStoredEntry));
    AdvanceTestTickCount(20000);
    provider->Run();  // 55 s idle: gone
    EXPECT_FALSE(pak->IsCached(kStoredEntry));
    EXPECT_EQ(Ask(name, utImage, kStoredEntry).body.back(), StoredBytes().back() ^ 0xFF);
  }
}

TEST_F(PakProviderTest, EmptyEntriesAreCachedAndEvictedLikeOthers) {
  std::string name = AddArchive("e.pak", 0, "vostrinel");
  provider->Initialize();
  TResourcePak* pak = provider->Find(name);
  Ask(name, utImage, kEmptyEntry);
  EXPECT_TRUE(pak->IsCached(kEmptyEntry));
  EXPECT_FALSE(pak->IsCached(kTinyImage));
  Ask(name, utImage, kTinyImage);
  EXPECT_FALSE(pak->IsCached(kTinyImage));  // never gets a reply
  AdvanceTestTickCount(30001);
  provider->Run();
  EXPECT_FALSE(pak->IsCached(kEmptyEntry));
}

TEST_F(PakProviderTest, PasswordsComeFromTheListAndFinalizeClosesArchives) {
  std::string name = AddArchive("p.pak", 2, "秘密");
  TPakPasswordList passwords;
  passwords.SetLines({name + "|秘密"});  // UTF-8 in the list, GBK bytes as the key
  provider->SetPasswords(&passwords);
  provider->Initialize();
  // The archive was written with the UTF-8 bytes of the text: only the GBK key opens an archive
  // written by a Windows tool, so here the check must fail.
  EXPECT_FALSE(provider->Find(name)->PassWordOK());

  provider->Clear();
  dir.Write("Data/p.pak", AsText(WriteArchive(2, Utf8ToGbk("秘密"))));
  provider->Add(name);
  provider->Initialize();
  TResourcePak* pak = provider->Find(name);
  ASSERT_NE(pak, nullptr);
  EXPECT_TRUE(pak->PassWordOK());
  EXPECT_EQ(pak->PassWord(), "秘密");
  EXPECT_EQ(pak->ImageCount(), kStandardEntryCount);

  provider->Finalize();
  EXPECT_EQ(provider->Find(name), nullptr);
  EXPECT_EQ(provider->Count(), 1);
  provider->Clear();
  EXPECT_EQ(provider->Count(), 0);
}

// Damaged and hostile archives: truncated at every interesting length, overwritten with noise,
// or with records that claim what the file does not hold. Nothing may crash or drop the client,
// and every reply stays within what the file can give.
TEST_F(PakProviderTest, TruncatedAndGarbageArchivesNeverCrash) {
  std::vector<std::string> names;
  for (int generation = 0; generation <= 3; ++generation) {
    std::vector<uint8_t> archive = WriteArchive(generation, "vostrinel");
    std::vector<size_t> cuts = {0, 1, 5, 9, 12, 13, 100, HeaderEnd(generation) - 1, HeaderEnd(generation),
                                HeaderEnd(generation) + 10, archive.size() - 30, archive.size() - 1};
    for (size_t cut : cuts) {
      names.push_back(AddFile("t" + std::to_string(generation) + "_" + std::to_string(cut) + ".pak",
                              AsText(std::vector<uint8_t>(archive.begin(), archive.begin() + cut))));
    }
    for (uint32_t seed = 1; seed <= 8; ++seed) {
      std::vector<uint8_t> noisy = archive;
      std::vector<uint8_t> noise = Noise(noisy.size(), seed * 31 + generation);
      // Odd seeds spoil everything after the signature (the password check fails on the header);
      // even seeds keep the header, so garbage index values and records reach the entry reader.
      const size_t from = seed % 2 == 1 ? 13 : HeaderEnd(generation);
      for (size_t i = from; i < noisy.size(); ++i) {
        if (noise[i] % 3 == 0) noisy[i] = noise[(i * 7) % noise.size()];
      }
      names.push_back(AddFile("n" + std::to_string(generation) + "_" + std::to_string(seed) + ".pak", AsText(noisy)));
    }
    names.push_back(AddFile("z" + std::to_string(generation) + ".pak",
                            AsText(std::vector<uint8_t>(archive.begin(), archive.begin() + 13)) +
                                AsText(Noise(5000, generation))));
  }
  provider->Initialize();
  for (const std::string& name : names) {
    const RecordedReply& summary = Ask(name, utIndex);
    EXPECT_TRUE(summary.header.Code == kReplyStoredData || summary.header.Code == kReplyNotAvailable);
    for (int32_t index : {-1, 0, 1, 2, 3, 4, 5, 1000}) {
      const RecordedReply& reply = Ask(name, utImage, index);
      EXPECT_TRUE(reply.header.Code >= kReplyStoredData && reply.header.Code <= kReplyNotAvailable);
      EXPECT_LE(reply.body.size(), 4 * 6000u) << name;
    }
  }
  EXPECT_FALSE(client.ghost);
}

TEST_F(PakProviderTest, RecordsClaimingMoreThanTheFileHoldsAre206AndLoggedOnce) {
  struct Case {
    std::string label;
    int32_t offset;  // 0: the entry's own offset
    TPakImageInfo info;
  };
  auto info = [](uint8_t format, int16_t w, int16_t h, int32_t length) {
    TPakImageInfo i;
    i.PixelFormat = format;
    i.nWidth = w;
    i.nHeight = h;
    i.Length = length;
    return i;
  };
  const Case cases[] = {
      {"huge stored length", 0, info(pf8bit, 20, 20, 0x7FFFFFFF)},
      {"stored length one past the end", 0, info(pf8bit, 20, 20, 0)},  // Length filled in below
      {"huge raw image", 0, info(pf32bit, 32767, 32767, 0)},
      {"negative size", 0, info(pf8bit, -100, -100, 0)},
      {"offset inside the header", 100, info(pf8bit, 20, 20, 10)},
      {"offset past the end", 0x7FFFFFF0, info(pf8bit, 20, 20, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    provider->Clear();
    TakeLogLines();
    std::vector<TPakWriteEntry> entries = {Entry(TPakEntryKind::Stored, StoredBytes(), 20, 20)};
    std::vector<uint8_t> archive = WriteArchive(1, "vostrinel", entries);
    TPakImageInfo record = c.info;
    if (c.label == "stored length one past the end") {
      record.Length = static_cast<int32_t>(archive.size() - HeaderEnd(1) - 16 + 1);
    }
    PutFirstRecord(archive, 1, "vostrinel", record);
    if (c.offset != 0) {
      TPakFileHeader header = GetHeader(archive, 1);
      std::vector<uint8_t> offsets(4);
      for (int i = 0; i < 4; ++i) offsets[i] = static_cast<uint8_t>(static_cast<uint32_t>(c.offset) >> (8 * i));
      std::vector<uint8_t> cipher = EncipherChained(offsets, DeriveKeyMaterial("vostrinel"));
      std::copy(cipher.begin(), cipher.end(), archive.begin() + header.IndexOffSet);
    }
    std::string name = AddFile("d.pak", AsText(archive));
    provider->Initialize();
    EXPECT_EQ(Ask(name, utImage, 0).header.Code, kReplyNotAvailable);
    EXPECT_EQ(Ask(name, utImage, 0).header.Code, kReplyNotAvailable);
    std::vector<std::string> log = TakeLogLines();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) { return line.find("Pak文件数据损坏") != std::string::npos; }),
              1);
    EXPECT_FALSE(client.ghost);
  }
}

// An index that claims more entries than the file holds: the count clients see is what the file
// holds (as for generation 3), what was read is served, the rest does not exist, and nothing is
// allocated for the entries that are not there.
TEST_F(PakProviderTest, IndexCutShortCountsAndServesOnlyWhatItHolds) {
  struct Case {
    uint32_t claimed;
    size_t indexBytesKept;  // SIZE_MAX: the whole index
    uint32_t held;
  } cases[] = {
      {0x7FFFFFFFu, SIZE_MAX, kStandardEntryCount},
      {0xFFFFFFFFu, SIZE_MAX, kStandardEntryCount},
      {268435456u, 12, 0},  // less than one enciphered block of offsets
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.claimed);
    provider->Clear();
    TakeLogLines();
    std::vector<uint8_t> archive = WriteArchive(2, "vostrinel");
    TPakFileHeader header = GetHeader(archive, 2);
    header.ImageCount = c.claimed;
    PutHeader(archive, 2, header);
    if (c.indexBytesKept != SIZE_MAX) archive.resize(header.IndexOffSet + c.indexBytesKept);
    std::string name = AddFile("cut.pak", AsText(archive));
    provider->Initialize();
    EXPECT_TRUE(HasLogLine(TakeLogLines(), "Pak文件索引损坏: " + name));
    EXPECT_EQ(provider->Find(name)->ImageCount(), static_cast<int32_t>(c.held));
    const RecordedReply& summary = Ask(name, utIndex);
    EXPECT_EQ(summary.header.Code, c.held > 0 ? kReplyStoredData : kReplyNotAvailable);
    EXPECT_EQ(Le32(summary.body.data()), c.held);
    if (c.held > 0) {
      EXPECT_EQ(Ask(name, utImage, kStoredEntry).header.Code, kReplyStoredData);
    }
    EXPECT_EQ(Ask(name, utImage, static_cast<int32_t>(c.held)).header.Code, kReplyNotAvailable);
    EXPECT_EQ(Ask(name, utImage, 0x7FFFFFFE).header.Code, kReplyNotAvailable);
    EXPECT_FALSE(provider->Find(name)->IsCached(0x7FFFFFFE));
  }
}

}  // namespace
}  // namespace kesh
