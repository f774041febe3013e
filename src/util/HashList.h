// THashList: a string-keyed hash table whose entries are also chained in insertion order,
// with its own re-entrant lock. The IP block lists keep their addresses in it.
// Owns its bucket chains, its insertion-order nodes and a copy of every key; only borrows the
// caller's untyped `Item` pointers (never freed here). No operation locks by itself: callers
// bracket what needs it with Lock/UnLock (or std::lock_guard, which uses lock/unlock).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kesh {

struct TLinkItem;

// Insertion-order node. Lives exactly as long as its TLinkItem; Prev/Next only point.
struct THashItem {
  TLinkItem* Link = nullptr;
  THashItem* Prev = nullptr;
  THashItem* Next = nullptr;
  void* Item = nullptr;  // the caller's pointer, not owned

  const std::string& Key() const;
};

// Bucket-chain node. Owned by the bucket head or by the previous node of the same chain.
struct TLinkItem {
  std::unique_ptr<TLinkItem> Next;  // next node of the same bucket
  std::unique_ptr<THashItem> Item;  // its insertion-order node, owned with the link
  std::string Key;                  // owned copy of the key
};

inline const std::string& THashItem::Key() const { return Link->Key; }

// The three hashes the list chooses between, exposed so the check values can be tested.
// Every one reads a key of 32 bytes or more only at sampled positions (see KeySampleStep).
uint8_t HashListCrc8(std::string_view key);    // CRC-8, polynomial 0x07, register 0
uint16_t HashListCrc16(std::string_view key);  // augmented CRC, polynomial 0x1021, register 0xFFFF
uint32_t HashListCrc32(std::string_view key);  // augmented CRC, polynomial 0x04C11DB7, register all ones

class THashList {
 public:
  // `size` buckets, fixed for the list's life; values below 1 are taken as 1.
  explicit THashList(int size);
  ~THashList();
  THashList(const THashList&) = delete;
  THashList& operator=(const THashList&) = delete;

  void Lock() { FCriticalSection.lock(); }
  bool TryLock() { return FCriticalSection.try_lock(); }
  void UnLock() { FCriticalSection.unlock(); }
  // BasicLockable spelling, for std::lock_guard<THashList>.
  void lock() { Lock(); }
  void unlock() { UnLock(); }

  // Adds an entry without looking for an existing one: a key added twice gives two entries,
  // and lookups find the newer one first. `item` is borrowed and may be null.
  void Add(std::string_view key, void* item);
  bool Exists(std::string_view key) const;
  // Removes the newest entry with this key; false (and no change) when there is none.
  bool Remove(std::string_view key);
  // Removes by the key stored in the node: with a duplicated key this removes the newest entry
  // of that key, which need not be `hashItem`. A null node removes nothing.
  bool Remove(THashItem* hashItem);
  void Clear();

  // Insertion-order iteration: First() is the oldest entry; Next(nullptr) is nullptr.
  // The nodes are owned by the list and stay valid until their entry is removed.
  THashItem* First() const { return FFirst; }
  THashItem* Next(const THashItem* hashItem) const { return hashItem ? hashItem->Next : nullptr; }
  int Count() const { return FCount; }
  int Size() const { return FSize; }

  // The hash this list chose for its size (already masked for the 32-bit choice) and the
  // bucket a key lands in.
  uint32_t HashOf(std::string_view key) const;
  int BucketOf(std::string_view key) const;

 private:
  enum class HashKind { Crc8, Crc16, Crc32 };

  THashItem* FFirst = nullptr;
  THashItem* FLast = nullptr;
  int FSize;
  int FCount = 0;
  std::vector<std::unique_ptr<TLinkItem>> Buckets;
  std::recursive_mutex FCriticalSection;
  HashKind FHashOf;
};

}  // namespace kesh
