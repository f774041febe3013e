// Percentile math of the load generator's latency histogram.
#include <gtest/gtest.h>

#include "../../tools/kesh-bench/LatencyHistogram.h"

namespace kesh::bench {
namespace {

TEST(LatencyHistogram, EveryValueFallsInABucketWhoseLowIsWithinOneTenthOfAPercentBelowIt) {
  // For 0 the bucket low must be exactly 0; for the largest value, just above 2^62, the gap may be
  // up to value / 1024, about 4.5e15.
  for (uint64_t value : {0ull, 1ull, 2047ull, 2048ull, 2049ull, 4095ull, 4096ull, 123456789ull, 987654321012ull,
                         (1ull << 62) + 12345}) {
    uint64_t low = TLatencyHistogram::BucketLow(TLatencyHistogram::BucketOf(value));
    EXPECT_LE(low, value) << value;
    EXPECT_LE(static_cast<double>(value - low), static_cast<double>(value) / 1024.0) << value;
  }
  // Buckets are ordered like their values.
  for (uint64_t value = 1; value < 1000000; value = value * 3 + 1) {
    // The loop steps through 1, 4, 13, 40 and so on below a million, comparing each value with the
    // one just above it.
    EXPECT_LE(TLatencyHistogram::BucketOf(value), TLatencyHistogram::BucketOf(value + 1));
  }
}

TEST(LatencyHistogram, NearestRankPercentilesOfAKnownSpread) {
  TLatencyHistogram histogram;
  EXPECT_EQ(histogram.Percentile(50), 0u);
  for (uint64_t v = 1; v <= 100000; ++v) histogram.Record(v * 1000);  // 1 us .. 100 ms
  EXPECT_EQ(histogram.Count(), 100000u);
  EXPECT_EQ(histogram.Max(), 100000000u);
  // The mean must be exact, (1 + 100000) / 2 = 50000.5 thousand, so it cannot come from rounded
  // bucket lows.
  EXPECT_DOUBLE_EQ(histogram.Mean(), 50000.5 * 1000);
  struct Case {
    double p;
    uint64_t exact;
  } cases[] = {{50, 50000000}, {90, 90000000}, {99, 99000000}, {99.9, 99900000}, {100, 100000000}, {0.001, 1000}};
  for (const Case& c : cases) {
    uint64_t got = histogram.Percentile(c.p);
    // A percentile may read low by at most its bucket but never high: for p = 50 it must lie
    // between 50000000 * 1023 / 1024, about 49951172, and 50000000.
    EXPECT_LE(got, c.exact) << c.p;
    EXPECT_GE(static_cast<double>(got), static_cast<double>(c.exact) * (1 - 1.0 / 1024)) << c.p;
  }
}

TEST(LatencyHistogram, ASingleSlowOutlierShowsOnlyInTheTopPercentileAndMerging) {
  TLatencyHistogram fast, slow;
  for (int i = 0; i < 999; ++i) fast.Record(500);
  slow.Record(7000000);
  fast.Merge(slow);
  EXPECT_EQ(fast.Count(), 1000u);
  EXPECT_EQ(fast.Percentile(50), 500u);
  EXPECT_EQ(fast.Percentile(99.9), 500u);  // rank 999 of 1000
  // The outlier is the only sample at rank 1000, and its bucket low lies at most 1/1024 below
  // 7000000.
  EXPECT_GE(fast.Percentile(100), 7000000u * 1023 / 1024);
  EXPECT_EQ(fast.Max(), 7000000u);
}

}  // namespace
}  // namespace kesh::bench
