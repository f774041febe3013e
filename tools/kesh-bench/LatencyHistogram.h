// A latency histogram for kesh-bench: log-linear buckets over nanoseconds (exact below 2048 ns,
// then 1024 buckets per power of two, so any value is kept within 0.1 %), with the exact count,
// sum and maximum, and nearest-rank percentiles. Owns its counts; one per engine, merged by main.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kesh::bench {

class TLatencyHistogram {
 public:
  // Sub-buckets per power of two: the relative width of a bucket is at most 1 / kSubBuckets.
  static constexpr uint64_t kSubBuckets = 1024;

  void Record(uint64_t nanoseconds);
  void Merge(const TLatencyHistogram& other);

  uint64_t Count() const { return count_; }
  uint64_t Max() const { return max_; }
  uint64_t Sum() const { return sum_; }
  double Mean() const { return count_ == 0 ? 0.0 : static_cast<double>(sum_) / static_cast<double>(count_); }
  // The nearest-rank percentile (0 < p <= 100): the smallest recorded value v such that at least
  // p % of the values are <= v, reported as the lowest value of its bucket (never above the
  // true value, at most 0.1 % below it). 0 when empty.
  uint64_t Percentile(double p) const;

  // Bucket arithmetic, public for the tests.
  static size_t BucketOf(uint64_t value);
  static uint64_t BucketLow(size_t bucket);

 private:
  std::vector<uint64_t> counts_;
  uint64_t count_ = 0;
  uint64_t sum_ = 0;
  uint64_t max_ = 0;
};

}  // namespace kesh::bench
