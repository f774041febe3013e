#include "util/HashList.h"

#include <array>

namespace kesh {
namespace {

// Keys shorter than this are hashed whole; longer ones are sampled so that a lookup costs at
// most about this many table steps whatever the key's length.
constexpr size_t kFullHashKeyLength = 32;
// Bucket counts up to these use the 8-bit and the 16-bit hash; larger lists use the 32-bit one.
constexpr int kMaxBucketsFor8BitHash = 256;
constexpr int kMaxBucketsFor16BitHash = 65536;

constexpr uint8_t kCrc8Polynomial = 0x07;
constexpr uint16_t kCrc16Polynomial = 0x1021;
constexpr uint32_t kCrc32Polynomial = 0x04C11DB7;

// MSB-first tables: entry i is i * x^w mod P for a w-bit polynomial P.
template <typename Word, Word Polynomial>
constexpr std::array<Word, 256> MakeMsbFirstTable() {
  constexpr int kBits = sizeof(Word) * 8;
  constexpr Word kTopBit = static_cast<Word>(Word{1} << (kBits - 1));
  std::array<Word, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    Word reg = static_cast<Word>(static_cast<Word>(i) << (kBits - 8));
    for (int bit = 0; bit < 8; ++bit) {
      reg = (reg & kTopBit) ? static_cast<Word>((reg << 1) ^ Polynomial) : static_cast<Word>(reg << 1);
    }
    table[i] = reg;
  }
  return table;
}

constexpr auto kCrc8Table = MakeMsbFirstTable<uint8_t, kCrc8Polynomial>();
constexpr auto kCrc16Table = MakeMsbFirstTable<uint16_t, kCrc16Polynomial>();
constexpr auto kCrc32Table = MakeMsbFirstTable<uint32_t, kCrc32Polynomial>();

// Calls `step(byte)` for every byte of a short key, and for a long key (length L) for the bytes
// at 0, s, 2s, ... up to L - 2 with s = L / 32 + 1; the last byte of a long key is never read.
template <typename Step>
void ForEachSampledByte(std::string_view key, Step step) {
  const size_t length = key.size();
  if (length < kFullHashKeyLength) {
    for (char c : key) step(static_cast<uint8_t>(c));
    return;
  }
  const size_t stride = length / kFullHashKeyLength + 1;
  for (size_t pos = 0; pos + 2 <= length; pos += stride) step(static_cast<uint8_t>(key[pos]));
}

}  // namespace

uint8_t HashListCrc8(std::string_view key) {
  uint8_t reg = 0;
  ForEachSampledByte(key, [&](uint8_t b) { reg = kCrc8Table[reg ^ b]; });
  return reg;
}

uint16_t HashListCrc16(std::string_view key) {
  uint16_t reg = 0xFFFF;
  auto round = [&](uint8_t b) {
    reg = static_cast<uint16_t>(kCrc16Table[reg >> 8] ^ static_cast<uint16_t>(reg << 8) ^ b);
  };
  ForEachSampledByte(key, round);
  // The augmented form pushes the register out with one zero byte per register byte.
  round(0);
  round(0);
  return reg;
}

uint32_t HashListCrc32(std::string_view key) {
  uint32_t reg = 0xFFFFFFFFu;
  auto round = [&](uint8_t b) { reg = kCrc32Table[reg >> 24] ^ (reg << 8) ^ b; };
  ForEachSampledByte(key, round);
  for (int i = 0; i < 4; ++i) round(0);
  return reg;
}

THashList::THashList(int size) : FSize(size < 1 ? 1 : size), Buckets(static_cast<size_t>(FSize)) {
  if (FSize <= kMaxBucketsFor8BitHash) {
    FHashOf = HashKind::Crc8;
  } else if (FSize <= kMaxBucketsFor16BitHash) {
    FHashOf = HashKind::Crc16;
  } else {
    FHashOf = HashKind::Crc32;
  }
}

THashList::~THashList() { Clear(); }

uint32_t THashList::HashOf(std::string_view key) const {
  switch (FHashOf) {
    case HashKind::Crc8:
      return HashListCrc8(key);
    case HashKind::Crc16:
      return HashListCrc16(key);
    case HashKind::Crc32:
      break;
  }
  return HashListCrc32(key) & static_cast<uint32_t>(FSize - 1);
}

int THashList::BucketOf(std::string_view key) const {
  return static_cast<int>(HashOf(key) % static_cast<uint32_t>(FSize));
}

void THashList::Add(std::string_view key, void* item) {
  auto link = std::make_unique<TLinkItem>();
  link->Key.assign(key);
  link->Item = std::make_unique<THashItem>();
  THashItem* node = link->Item.get();
  node->Link = link.get();
  node->Item = item;

  std::unique_ptr<TLinkItem>& head = Buckets[static_cast<size_t>(BucketOf(key))];
  link->Next = std::move(head);
  head = std::move(link);

  node->Prev = FLast;
  if (FLast) {
    FLast->Next = node;
  } else {
    FFirst = node;
  }
  FLast = node;
  ++FCount;
}

bool THashList::Exists(std::string_view key) const {
  for (const TLinkItem* link = Buckets[static_cast<size_t>(BucketOf(key))].get(); link;
       link = link->Next.get()) {
    if (link->Key == key) return true;
  }
  return false;
}

bool THashList::Remove(std::string_view key) {
  std::unique_ptr<TLinkItem>* slot = &Buckets[static_cast<size_t>(BucketOf(key))];
  while (*slot && (*slot)->Key != key) slot = &(*slot)->Next;
  if (!*slot) return false;

  std::unique_ptr<TLinkItem> found = std::move(*slot);
  *slot = std::move(found->Next);

  THashItem* node = found->Item.get();
  if (node->Prev) {
    node->Prev->Next = node->Next;
  } else {
    FFirst = node->Next;
  }
  if (node->Next) {
    node->Next->Prev = node->Prev;
  } else {
    FLast = node->Prev;
  }
  --FCount;
  return true;  // `found` frees the link, its key copy and its node here
}

bool THashList::Remove(THashItem* hashItem) {
  if (!hashItem) return false;
  // Copy first: removing the newest entry of this key may free the node that holds it.
  const std::string key = hashItem->Key();
  return Remove(key);
}

void THashList::Clear() {
  // Chains are unlinked one node at a time so a long chain never frees itself recursively.
  for (std::unique_ptr<TLinkItem>& head : Buckets) {
    while (head) head = std::move(head->Next);
  }
  FCount = 0;
  FFirst = nullptr;
  FLast = nullptr;
}

}  // namespace kesh
