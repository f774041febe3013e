/*
 * Tests THashList, a keyed list that picks an 8-, 16- or 32-bit CRC from its bucket count. It
 * samples long keys, keeps entries in insertion order with duplicates, and holds item pointers
 * without owning them. KeysInOrder walks First and Next to read that order.
 */
#include "util/HashList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesh {
namespace {

std::vector<std::string> KeysInOrder(const THashList& list) {
  std::vector<std::string> keys;
  for (THashItem* it = list.First(); it; it = list.Next(it)) keys.push_back(it->Key());
  return keys;
}

TEST(HashList, CheckValuesOfTheThreeHashes) {
  EXPECT_EQ(HashListCrc8("abc"), 0x5F);
  EXPECT_EQ(HashListCrc16("abc"), 0x8CDA);
  EXPECT_EQ(HashListCrc32("abc"), 0xAD13F0CAu);
  EXPECT_EQ(HashListCrc8(""), 0x00);
  EXPECT_EQ(HashListCrc16(""), 0x1D0F);  // 0xFFFF pushed through two zero bytes
}

TEST(HashList, SizeChoosesTheHashAndTheBucket) {
  struct Case {
    int size;
    uint32_t hash;
  };
  const Case cases[] = {
      {256, 0x5F},                         // 8-bit: "abc" in bucket 95
      {100, 0x5F},                         // 8-bit hash, then modulo the bucket count
      {257, 0x8CDA},                       // 16-bit from 257 buckets on
      {65536, 0x8CDA},                     // ... up to 65536
      {65537, 0xAD13F0CAu & (65537 - 1)},  // 32-bit, masked with size - 1
      {1 << 20, 0xAD13F0CAu & ((1u << 20) - 1)},
  };
  for (const Case& c : cases) {
    THashList list(c.size);
    EXPECT_EQ(list.HashOf("abc"), c.hash) << c.size;
    // The bucket is the hash modulo the bucket count. For 100 buckets, 0x5F = 95 < 100 stays 95.
    // The 32-bit hash is masked with size - 1, so it is already below size and the modulo leaves
    // it unchanged.
    EXPECT_EQ(list.BucketOf("abc"), static_cast<int>(c.hash % static_cast<uint32_t>(c.size))) << c.size;
  }
  // 256 buckets use the 8-bit hash: 0x5F = 95.
  EXPECT_EQ(THashList(256).BucketOf("abc"), 95);
}

TEST(HashList, LongKeysAreSampledAndTheirLastByteIsNeverRead) {
  // 40 bytes: step 40 / 32 + 1 = 2, so bytes 0, 2, ..., 38 are hashed and nothing else.
  std::string key;
  for (int i = 0; i < 40; ++i) key.push_back(static_cast<char>('A' + i % 26));
  std::string sampled;
  for (size_t i = 0; i <= 38; i += 2) sampled.push_back(key[i]);
  ASSERT_EQ(sampled.size(), 20u);  // short enough to be hashed whole

  EXPECT_EQ(HashListCrc8(key), HashListCrc8(sampled));
  EXPECT_EQ(HashListCrc16(key), HashListCrc16(sampled));
  EXPECT_EQ(HashListCrc32(key), HashListCrc32(sampled));

  std::string lastChanged = key;
  lastChanged[39] = '#';
  std::string oddChanged = key;
  oddChanged[37] = '#';
  std::string evenChanged = key;
  evenChanged[38] = '#';
  // Byte 39 (last) and byte 37 are odd, so sampling skips them; only even indices up to 38 count.
  EXPECT_EQ(HashListCrc32(lastChanged), HashListCrc32(key));
  EXPECT_EQ(HashListCrc32(oddChanged), HashListCrc32(key));
  EXPECT_NE(HashListCrc32(evenChanged), HashListCrc32(key));

  // Just below the sampling threshold every byte counts, the last one too.
  std::string shortKey = key.substr(0, 31);
  // 31 bytes is below the sampling threshold, so the last byte changes the hash.
  std::string shortChanged = shortKey;
  shortChanged[30] = '#';
  EXPECT_NE(HashListCrc32(shortKey), HashListCrc32(shortChanged));
}

TEST(HashList, KeepsInsertionOrderAndDuplicates) {
  THashList list(256);
  int a = 1, b = 2, c = 3;
  list.Add("10.0.0.1", &a);
  list.Add("10.0.0.2", &b);
  list.Add("10.0.0.1", &c);  // duplicate key: a second entry
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(KeysInOrder(list), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.1"}));
  EXPECT_EQ(list.First()->Item, &a);
  EXPECT_TRUE(list.Exists("10.0.0.2"));
  EXPECT_FALSE(list.Exists("10.0.0.3"));
  EXPECT_FALSE(list.Exists("10.0.0.01"));  // keys compare byte for byte

  // Removing a duplicated key takes the newest entry of that key.
  EXPECT_TRUE(list.Remove("10.0.0.1"));
  EXPECT_EQ(KeysInOrder(list), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(list.First()->Item, &a);
  EXPECT_TRUE(list.Exists("10.0.0.1"));
  EXPECT_EQ(a + b + c, 6);  // the caller's items are never touched
}

TEST(HashList, RemoveFixesBothEndsAndAbsentKeysChangeNothing) {
  THashList list(256);
  for (const char* key : {"a", "b", "c", "d"}) list.Add(key, nullptr);
  EXPECT_FALSE(list.Remove("zz"));
  // A null node is refused and the count stays 4.
  EXPECT_FALSE(list.Remove(static_cast<THashItem*>(nullptr)));
  EXPECT_EQ(list.Count(), 4);

  EXPECT_TRUE(list.Remove("a"));  // oldest
  EXPECT_TRUE(list.Remove("d"));  // newest
  EXPECT_EQ(KeysInOrder(list), (std::vector<std::string>{"b", "c"}));
  // Removes by node rather than by key.
  EXPECT_TRUE(list.Remove(list.First()));
  EXPECT_EQ(KeysInOrder(list), (std::vector<std::string>{"c"}));
  // Next of the last node and Next of null are both null.
  EXPECT_EQ(list.Next(list.First()), nullptr);
  EXPECT_EQ(list.Next(nullptr), nullptr);

  list.Add("e", nullptr);
  EXPECT_EQ(KeysInOrder(list), (std::vector<std::string>{"c", "e"}));
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.First(), nullptr);
  EXPECT_FALSE(list.Exists("c"));
  // A second Clear on an empty list leaves it empty.
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(HashList, RemoveByItemOfADuplicateRemovesTheNewestOfThatKey) {
  THashList list(256);
  int older = 1, newer = 2;
  list.Add("k", &older);
  list.Add("k", &newer);
  ASSERT_TRUE(list.Remove(list.First()));  // the older node names the key ...
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.First()->Item, &older);  // ... but the newer entry goes
}

TEST(HashList, ManyEntriesInFewBucketsStayConsistent) {
  // Three buckets for 2000 keys force long chains, so removals from the middle of chains and the
  // insertion order must stay in step.
  THashList list(3);
  std::vector<std::string> expected;
  for (int i = 0; i < 2000; ++i) {
    expected.push_back("key" + std::to_string(i));
    list.Add(expected.back(), nullptr);
  }
  for (int i = 0; i < 2000; i += 2) ASSERT_TRUE(list.Remove("key" + std::to_string(i)));
  std::vector<std::string> odd;
  for (int i = 1; i < 2000; i += 2) odd.push_back("key" + std::to_string(i));
  EXPECT_EQ(KeysInOrder(list), odd);
  EXPECT_EQ(list.Count(), 1000);
  EXPECT_FALSE(list.Exists("key0"));
  EXPECT_TRUE(list.Exists("key1999"));
}

TEST(HashList, LockIsReentrant) {
  THashList list(256);
  list.Lock();
  list.Lock();
  // TryLock succeeds on the thread that already holds the lock. Three UnLock calls match the three
  // locks, leaving the list free for lock_guard.
  EXPECT_TRUE(list.TryLock());
  list.UnLock();
  list.UnLock();
  list.UnLock();
  std::lock_guard<THashList> guard(list);
  list.Add("x", nullptr);
  EXPECT_EQ(list.Count(), 1);
}

}  // namespace
}  // namespace kesh
