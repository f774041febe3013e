/*
 * Tests TMemoryStreamEx. Capacity grows in whole 8192-byte blocks. Position and Size move apart
 * from a Length cursor that only its owner sets. Reads and writes stop at bounds without clamping
 * positions. Growth past kMaxCapacity throws EStreamError and leaves the stream as it was.
 * Contents copies out the first Size bytes.
 */
#include "util/MemoryStreamEx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kesh {
namespace {

std::string Contents(const TMemoryStreamEx& stream) {
  return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

TEST(MemoryStreamEx, CapacityGrowsInEightKibSteps) {
  struct Case {
    std::vector<int64_t> writes;  // sizes of successive writes into an empty stream
    int32_t capacity;
  };
  // Capacity is the size rounded up to a multiple of 8192. 20000 needs three blocks (24576); 4000
  // + 4000 + 193 = 8193 needs a second block.
  const Case cases[] = {
      {{1}, 8192},
      {{8192}, 8192},
      {{8193}, 16384},
      {{8192, 1}, 16384},
      {{4000, 4000, 192}, 8192},
      {{4000, 4000, 193}, 16384},
      {{20000}, 24576},
  };
  for (const Case& c : cases) {
    TMemoryStreamEx stream;
    int64_t total = 0;
    for (int64_t n : c.writes) {
      std::vector<uint8_t> bytes(static_cast<size_t>(n), 0x5A);
      ASSERT_EQ(stream.Write(bytes.data(), n), n);
      total += n;
    }
    EXPECT_EQ(stream.Capacity(), c.capacity) << total;
    EXPECT_EQ(stream.Size(), total);
    EXPECT_EQ(stream.Position(), total);
  }
}

TEST(MemoryStreamEx, ClearFreesTheBlockAndResetsEverything) {
  TMemoryStreamEx stream;
  stream.Write("hello", 5);
  // Length is set first, so the check below shows that Clear resets it too.
  stream.SetLength(3);
  stream.Clear();
  EXPECT_EQ(stream.Capacity(), 0);
  EXPECT_EQ(stream.Memory(), nullptr);
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_EQ(stream.Length(), 0);
}

TEST(MemoryStreamEx, LengthCursorReuseKeepsTheBlock) {
  // The send pump's cycle: append, consume from Memory() + Length(), then rewind both.
  TMemoryStreamEx stream;
  stream.Write("first reply", 11);
  const uint8_t* block = stream.Memory();
  // Length marks how much has been consumed; the unsent part runs from Length to Position.
  stream.SetLength(5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory() + stream.Length()),
                        static_cast<size_t>(stream.Position() - stream.Length())),
            " reply");
  // All 11 bytes are consumed, then the owner rewinds both cursors to 0 while the block and Size
  // stay.
  stream.SetLength(static_cast<int32_t>(stream.Position()));
  stream.SetLength(0);
  stream.Seek(0, TSeekOrigin::soBeginning);
  EXPECT_EQ(stream.Length(), 0);  // the stream never moves Length by itself

  stream.Write("next", 4);
  EXPECT_EQ(stream.Memory(), block);  // no reallocation
  EXPECT_EQ(stream.Capacity(), 8192);
  EXPECT_EQ(stream.Position(), 4);
  EXPECT_EQ(stream.Size(), 11);  // the size stays; the owner sends only up to the position
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 4), "next");
}

TEST(MemoryStreamEx, ReadStopsAtTheEndAndRefusesBadArguments) {
  TMemoryStreamEx stream;
  stream.Write("abcdef", 6);
  char out[8] = {};
  // Write leaves the position at the end, so there is nothing to read yet.
  EXPECT_EQ(stream.Read(out, 4), 0);  // position is at the end
  stream.Seek(2, TSeekOrigin::soBeginning);
  EXPECT_EQ(stream.Read(out, 100), 4);
  EXPECT_EQ(std::string(out, 4), "cdef");
  EXPECT_EQ(stream.Position(), 6);

  stream.Seek(-1, TSeekOrigin::soBeginning);  // no clamping
  EXPECT_EQ(stream.Position(), -1);
  EXPECT_EQ(stream.Read(out, 1), 0);
  // With a negative position or a negative count, read and write return 0 and leave the data as it
  // was.
  EXPECT_EQ(stream.Write("x", 1), 0);
  stream.Seek(0, TSeekOrigin::soBeginning);
  EXPECT_EQ(stream.Read(out, -1), 0);
  EXPECT_EQ(stream.Write("x", -1), 0);
  EXPECT_EQ(Contents(stream), "abcdef");

  // Into a byte array from an offset: never past the array's end.
  std::vector<uint8_t> bytes(4, 0);
  // Reads into the array from index 1. Only 3 slots remain, so 3 of the 10 bytes asked for come
  // from position 0.
  EXPECT_EQ(stream.Read(bytes, 1, 10), 3);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 'a', 'b', 'c'}));
  // Offset 5 lies past the 4-byte array: nothing is read and the position stays at 3.
  EXPECT_EQ(stream.Read(bytes, 5, 1), 0);
  EXPECT_EQ(stream.Position(), 3);
}

TEST(MemoryStreamEx, SeekOriginsAndWritingPastTheEndZeroFills) {
  TMemoryStreamEx stream;
  stream.Write("abc", 3);
  EXPECT_EQ(stream.Seek(-1, TSeekOrigin::soEnd), 2);
  // soEnd -1 from size 3 gives 2; soCurrent +3 gives 5, past the end, so the write there
  // zero-fills bytes 3 and 4.
  EXPECT_EQ(stream.Seek(3, TSeekOrigin::soCurrent), 5);
  stream.Write("Z", 1);
  EXPECT_EQ(stream.Size(), 6);
  EXPECT_EQ(Contents(stream), std::string("abc\0\0Z", 6));
  stream.Seek(1, TSeekOrigin::soBeginning);
  stream.Write("B", 1);
  EXPECT_EQ(Contents(stream), std::string("aBc\0\0Z", 6));
  EXPECT_EQ(stream.Size(), 6);  // overwriting inside never changes the size
}

TEST(MemoryStreamEx, SetSizeAdjustsCapacityAndPullsPositionBack) {
  TMemoryStreamEx stream;
  stream.Write("0123456789", 10);
  // Shrinking keeps the block but pulls the position back from 10 to the new size 4.
  stream.SetSize(4);
  EXPECT_EQ(stream.Size(), 4);
  EXPECT_EQ(stream.Position(), 4);
  EXPECT_EQ(stream.Capacity(), 8192);
  EXPECT_EQ(Contents(stream), "0123");

  stream.Seek(1, TSeekOrigin::soBeginning);
  // 9000 bytes need two blocks. Bytes past the old size read as zero, and position 1 lies inside
  // the new size, so it stays.
  stream.SetSize(9000);
  EXPECT_EQ(stream.Capacity(), 16384);
  EXPECT_EQ(stream.Position(), 1);
  EXPECT_EQ(Contents(stream).substr(0, 6), std::string("0123\0\0", 6));

  // Size 0 frees the block just as Clear does.
  stream.SetSize(0);
  EXPECT_EQ(stream.Capacity(), 0);
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_THROW(stream.SetSize(-1), EStreamError);
}

TEST(MemoryStreamEx, GrowingBeyondTheLimitFailsWithTheSystemMessageAndChangesNothing) {
  TMemoryStreamEx stream;
  stream.Write("abc", 3);
  // At this position even a one-byte write needs more than the limit.
  stream.Seek(TMemoryStreamEx::kMaxCapacity, TSeekOrigin::soBeginning);
  try {
    stream.Write("x", 1);
    FAIL() << "no error";
  } catch (const EStreamError& error) {
    EXPECT_STREQ(error.what(), "Out of memory while expanding memory stream");
  }
  EXPECT_EQ(stream.Size(), 3);
  EXPECT_EQ(stream.Capacity(), 8192);
  // The failed write leaves the position where Seek put it.
  EXPECT_EQ(stream.Position(), TMemoryStreamEx::kMaxCapacity);
  EXPECT_THROW(stream.SetSize(TMemoryStreamEx::kMaxCapacity + 1), EStreamError);
  EXPECT_EQ(Contents(stream), "abc");
}

TEST(MemoryStreamEx, SaveToStreamAppendsAtTheTargetsPosition) {
  TMemoryStreamEx source;
  source.Write("payload", 7);
  TMemoryStreamEx target;
  target.Write(">", 1);
  source.SaveToStream(target);
  EXPECT_EQ(Contents(target), ">payload");
  // Saving a stream into itself appends a copy of its 7 bytes at its own position.
  source.SaveToStream(source);
  EXPECT_EQ(Contents(source), "payloadpayload");
  TMemoryStreamEx empty;
  // An empty source adds nothing, so the target stays at 8 bytes.
  empty.SaveToStream(target);
  EXPECT_EQ(target.Size(), 8);
}

}  // namespace
}  // namespace kesh
