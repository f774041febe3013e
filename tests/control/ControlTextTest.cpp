// The texts behind the control answers: JSON quoting (always valid, whatever bytes come in), the
// log ring's bounds, and the status and reload lines.
#include <gtest/gtest.h>

#include "control/ControlJson.h"
#include "control/ControlLog.h"
#include "control/StatusText.h"

namespace kesh {
namespace {

TEST(ControlJson, TextIsQuotedSoTheOutputIsAlwaysValidJson) {
  struct Case {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
      {"tab\tline\nreturn\r", "\"tab\\tline\\nreturn\\r\""},
      {std::string("nul\0bell\x07", 9), "\"nul\\u0000bell\\u0007\""},
      {"del\x7f", "\"del\\u007f\""},
      {"已启动 ✓ 😀", "\"已启动 ✓ 😀\""},                          // valid UTF-8 passes as it is
      {"gbk \xC6\xF4\xB6\xAF", "\"gbk \\ufffd\\ufffd\\ufffd\\ufffd\""},  // GBK bytes are not UTF-8
      {"cut \xE5\xB7", "\"cut \\ufffd\\ufffd\""},                  // a character cut short
      {"overlong \xC0\xAF", "\"overlong \\ufffd\\ufffd\""},
      {"surrogate \xED\xA0\x80", "\"surrogate \\ufffd\\ufffd\\ufffd\""},
      {"beyond \xF4\x90\x80\x80", "\"beyond \\ufffd\\ufffd\\ufffd\\ufffd\""},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonQuote(c.text), c.quoted) << c.text;
}

TEST(ControlJson, ObjectsKeepTheirKeyOrderAndValuesTheirKind) {
  TJson object = TJson::Object();
  object.Set("b", 1).Set("a", true).Set("n", TJson()).Set("list", TJson::ArrayOf({"x", "y"}));
  object.Set("b", int64_t{-5000000000});  // replaced in place
  object.Set("big", uint64_t{1} << 40).Set("u", uint32_t{4000000000});
  EXPECT_EQ(object.Dump(), "{\"b\":-5000000000,\"a\":true,\"n\":null,\"list\":[\"x\",\"y\"],\"big\":1099511627776,"
                           "\"u\":4000000000}");
  TJson merged = TJson::Object().Set("ok", false).SetAll(object);
  EXPECT_EQ(merged.Dump().rfind("{\"ok\":false,\"b\":-5000000000,", 0), 0u);
  EXPECT_EQ(TJson::Array().Dump(), "[]");
  EXPECT_EQ(TJson::Object().Dump(), "{}");
}

TEST(ControlLogRing, KeepsTheNewestLinesWithinItsBounds) {
  TControlLogRing ring;
  for (size_t i = 0; i < TControlLogRing::kMaxLines + 5; ++i) ring.Append("line " + std::to_string(i));
  EXPECT_EQ(ring.Count(), TControlLogRing::kMaxLines);
  EXPECT_EQ(ring.All().front(), "line 5");
  EXPECT_EQ(ring.NextSequence(), TControlLogRing::kMaxLines + 5);
  EXPECT_EQ(ring.Since(ring.NextSequence() - 2), (std::vector<std::string>{"line 1003", "line 1004"}));
  EXPECT_EQ(ring.Since(0).size(), TControlLogRing::kMaxLines);  // what was dropped is simply gone

  TControlLogRing bytes;
  std::string wide(TControlLogRing::kMaxLineBytes, 'w');
  for (int i = 0; i < 200; ++i) bytes.Append(wide);
  EXPECT_LE(bytes.Bytes(), TControlLogRing::kMaxBytes);
  EXPECT_EQ(bytes.Count(), TControlLogRing::kMaxBytes / TControlLogRing::kMaxLineBytes);
}

TEST(ControlLogRing, LongLinesAreCutAtACharacterBoundary) {
  const size_t limit = TControlLogRing::kMaxLineBytes;
  struct Case {
    std::string line;
    std::string cut;
  } cases[] = {
      {std::string(limit, 'a'), std::string(limit, 'a')},
      {std::string(limit + 1, 'a'), std::string(limit - 3, 'a') + "..."},
      // A three-byte character straddling the cut goes whole.
      {std::string(limit - 4, 'a') + "已" + std::string(10, 'b'), std::string(limit - 4, 'a') + "..."},
      {std::string(limit - 6, 'a') + "已" + std::string(10, 'b'), std::string(limit - 6, 'a') + "已" + "..."},
  };
  for (const Case& c : cases) {
    std::string got = TControlLogRing::Cut(c.line);
    EXPECT_EQ(got, c.cut) << c.line.size();
    EXPECT_LE(got.size(), limit);
  }
}

TEST(StatusText, TheAverageRateCoversTheWholeTimeSinceTheLastSample) {
  struct Step {
    uint64_t total;
    uint32_t tick;
    uint64_t rate;
  } steps[] = {
      {6000000, 61000, 100000},        // 6,000,000 bytes in the minute since the first sample
      {6000000, 121000, 0},            // nothing sent
      {6030000, 121500, 60000},        // half a second
      {1000, 181500, 16},              // the service started again: its counters count from 0
      {1000, 181500, 0},               // no time passed
      {61000, 0xFFFFFFFFu, 0},         // far past the tick's range:
      {121000, 59999, 1000},           // the difference wraps
  };
  TAverageSendRate rate(0, 1000);
  for (const Step& step : steps) EXPECT_EQ(rate.Sample(step.total, step.tick), step.rate) << step.tick;
}

TEST(StatusText, ReloadChangesReadAsBeforeAndAfter) {
  EXPECT_EQ(FolderCountsChange({1, 2, 3, 4, 5}, {1, 3, 3, 0, 50}),
            "Pak 1 → 1, Wzl 2 → 3, Data 3 → 3, Map 4 → 0, Wav 5 → 50");
}

}  // namespace
}  // namespace kesh
