// Inputs the Config.ini fuzz target found, kept as table rows: a profile whose text starts with
// U+FEFF after its byte-order mark (a file with two marks) must keep its lines through a save and
// a load, so that a setting written by the settings window is the one read at the next start.
#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/TempDir.h"

namespace kesh {
namespace {

struct TwoMarksCase {
  const char* name;
  std::string bytes;
};

void PrintTo(const TwoMarksCase& row, std::ostream* out) { *out << row.name; }

const TwoMarksCase kTwoMarksCases[] = {
    {"Utf16LeCommentFirst",  // as the fuzzer wrote it
     std::string("\xFF\xFE\xFF\xFE\x3B\x00\x20\x00\x73\x00\x65\x00\x72\x00\x76\x00"
                 "\x65\x00\x72\x00\x20\x00\x73\x00\x65\x00\x74\x02\x74\x00\x69\x00"
                 "\x92\xFF\x98\x00\x73\x00\x0D\x00\x0A\x00\x5B\x00\x53\x00\x65\x00"
                 "\x74\x00\x75\x00\x70\x00\x5D\x00\x0D\x00\x0A\x00\x53\x00\x65\x00"
                 "\x72\x00\x76\x00\x65\x00\x72\x00\x41\x00\x64\x00\x64\x00\x72\x00"
                 "\x3D\x00\x5B\x73\x65\x74\x75\x70\x5D\x0A\x9C\x25\x01\x00\x10\x61"
                 "\x00\x00\x65\x72\x50\x6F\x30\x00\x80\x72\x74\x3D\x35\x2E\x00\x30"
                 "\x00\x2E\x00\x30\x00\x2E\x00\x30\x00\x0D\x00\x0A\x00\x53\x00\x65"
                 "\x00\x72\x00\x28\x76\x00\x65\x78\x00",
                 137)},
    {"Utf8SectionFirst", "\xEF\xBB\xBF\xEF\xBB\xBF[Setup]\r\nPassword=old\r\n"},
    {"Utf16BeSectionFirst",
     std::string("\xFE\xFF\xFE\xFF\x00\x5B\x00\x53\x00\x65\x00\x74\x00\x75\x00\x70\x00\x5D\x00\x0A"
                 "\x00\x50\x00\x61\x00\x73\x00\x73\x00\x77\x00\x6F\x00\x72\x00\x64\x00\x3D\x00\x6F\x00\x6C\x00\x64\x00\x0A",
                 46)},
};

class IniFileTwoMarks : public ::testing::TestWithParam<TwoMarksCase> {};

TEST_P(IniFileTwoMarks, LinesAndWrittenKeysSurviveASaveAndALoad) {
  test::TempDir dir;
  dir.Write("Config.ini", GetParam().bytes);
  TIniFile ini(dir.File("Config.ini"));
  ini.WriteString("Setup", "Password", "new");
  std::string error;
  ASSERT_TRUE(ini.UpdateFile(&error)) << error;

  TIniFile reread(dir.File("Config.ini"));
  EXPECT_EQ(reread.Text(), ini.Text());
  EXPECT_EQ(reread.ReadString("Setup", "Password", ""), "new");
}

INSTANTIATE_TEST_SUITE_P(FuzzRegression, IniFileTwoMarks, ::testing::ValuesIn(kTwoMarksCases),
                         [](const ::testing::TestParamInfo<TwoMarksCase>& row) { return row.param.name; });

}  // namespace
}  // namespace kesh
