#include "LatencyHistogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kesh::bench {
namespace {

constexpr int kSubBits = std::countr_zero(TLatencyHistogram::kSubBuckets);  // 10

}  // namespace

// Values below 2 * kSubBuckets have a bucket each; above, the exponent picks a group of
// kSubBuckets buckets and the next kSubBits bits below the top bit pick the bucket in it.
size_t TLatencyHistogram::BucketOf(uint64_t value) {
  if (value < 2 * kSubBuckets) return static_cast<size_t>(value);
  int shift = std::bit_width(value) - 1 - kSubBits;  // >= 1
  uint64_t mantissa = value >> shift;                // in [kSubBuckets, 2 * kSubBuckets)
  return static_cast<size_t>(kSubBuckets * static_cast<uint64_t>(shift + 1) + (mantissa - kSubBuckets));
}

uint64_t TLatencyHistogram::BucketLow(size_t bucket) {
  if (bucket < 2 * kSubBuckets) return bucket;
  uint64_t shift = bucket / kSubBuckets - 1;
  uint64_t mantissa = kSubBuckets + bucket % kSubBuckets;
  return mantissa << shift;
}

void TLatencyHistogram::Record(uint64_t nanoseconds) {
  size_t bucket = BucketOf(nanoseconds);
  if (bucket >= counts_.size()) counts_.resize(bucket + 1, 0);
  ++counts_[bucket];
  ++count_;
  sum_ += nanoseconds;
  max_ = std::max(max_, nanoseconds);
}

void TLatencyHistogram::Merge(const TLatencyHistogram& other) {
  if (other.counts_.size() > counts_.size()) counts_.resize(other.counts_.size(), 0);
  for (size_t i = 0; i < other.counts_.size(); ++i) counts_[i] += other.counts_[i];
  count_ += other.count_;
  sum_ += other.sum_;
  max_ = std::max(max_, other.max_);
}

uint64_t TLatencyHistogram::Percentile(double p) const {
  if (count_ == 0) return 0;
  p = std::clamp(p, 0.0, 100.0);
  // Nearest rank: the ceil(p/100 * n)-th smallest value, at least the first. The small margin
  // keeps a product such as 99.9 % of 1000 (999.0000000001 in floating point) at its whole rank.
  constexpr double kRankMargin = 1e-9;
  uint64_t rank = static_cast<uint64_t>(std::ceil(p * static_cast<double>(count_) / 100.0 - kRankMargin));
  rank = std::clamp<uint64_t>(rank, 1, count_);
  uint64_t seen = 0;
  for (size_t i = 0; i < counts_.size(); ++i) {
    seen += counts_[i];
    if (seen >= rank) return std::min(BucketLow(i), max_);
  }
  return max_;
}

}  // namespace kesh::bench
