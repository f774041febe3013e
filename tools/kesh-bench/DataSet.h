// The benchmark's data set, made by kesh-bench itself (make-data) from a fixed seed: a client
// folder of plain files (part text, part 16-bit pictures with flat areas), one .WZL library of
// raw 16-bit images, one .PAK archive of each generation, a mirror of the plain files with their
// gzip copies for a static web server, and mix files naming what each scenario asks for.
// Also zlib's own speed on files (zlib-speed), the yardstick for first requests.
// Plain functions; the generator's state lives in the call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kesh::bench {

struct TDataSetShape {
  int smallFiles = 1000;    // 4 KiB each
  int mediumFiles = 200;    // 64 KiB each
  int largeFiles = 20;      // 1 MiB each
  int libraryImages = 10000;
  int archiveEntries = 1000;  // per archive
  uint64_t seed = 20240601;
};

inline constexpr size_t kSmallFileBytes = 4 * 1024;
inline constexpr size_t kMediumFileBytes = 64 * 1024;
inline constexpr size_t kLargeFileBytes = 1024 * 1024;

// `length` bytes of file content: alternating runs of text and of 16-bit picture rows.
std::vector<uint8_t> MakeFileContent(size_t length, uint64_t seed);

// Writes the whole data set under `folder` (created); false with `*error` on a failed write.
// Layout: Data/bench/{s,m,l}/*.dat, Data/bench.wzl (+ .WZX), Resources/Data/bench-g{0..3}.pak,
// www/Data/bench/... (hard links and .gz copies), mix/{small,medium,large,images,entries}.txt.
bool MakeDataSet(const std::string& folder, const TDataSetShape& shape, std::string* error);

// A gzip member (RFC 1952) of the bytes at zlib's default level: what a static server's
// precompressed copy holds.
std::vector<uint8_t> GzipBytes(const uint8_t* data, size_t length);

struct TZlibSpeed {
  uint64_t inputBytes = 0;
  uint64_t packedBytes = 0;
  double packSeconds = 0;      // PackBuffer (zlib stream, default level) over all files, wall clock
  double packCpuSeconds = 0;   // the same in this process's CPU time (other work on the core does not count)
  double checksumSeconds = 0;  // BodyChecksum over the packed bytes
};
// Reads every file into memory first, so only compression and checksum are timed.
bool MeasureZlibSpeed(const std::vector<std::string>& files, TZlibSpeed& speed, std::string* error);

}  // namespace kesh::bench
