/*
 * Tests the archive-files dialog TFrmFilesDlg through the sources it is built on: a temporary
 * client folder with three archives written by WriteArchive under different passwords, one file
 * with no known signature, and one listed archive that never exists on disk. Each test opens the
 * form on a page, edits grid cells with StringGridPakSetEditText, then saves or toggles the check
 * box. It then checks the grid's cells and row colours, the password list in memory, Pak.txt and
 * Config.ini on disk, and the dialogs recorded by TScriptedDialogs.
 */
#include "admin/FilesConfig.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "resources/PakTestArchives.h"
#include "support/TempDir.h"

namespace kesh {
namespace {

using test::AsText;
using test::TempDir;
using test::WriteArchive;

class FilesConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drains log lines collected by earlier tests, so a test that scans TakeLogLines later sees
    // only its own.
    TakeLogLines();
    dir.Write("client/Data/default0.pak", AsText(WriteArchive(0, "vostrinel")));
    dir.Write("client/Data/alpha1.pak", AsText(WriteArchive(1, "alpha")));
    dir.Write("client/Data/gamma3.pak", AsText(WriteArchive(3, "gamma")));
    dir.Write("client/Data/junk.pak", std::string(300, 'j'));  // no signature known
    // The provider lists all five names in Archives() order, including gone.pak, which is never
    // written.
    for (const std::string& name : Archives()) pak.Add(name);
    // Starts true; the check box tests show that checking stores false and unchecking stores true,
    // and that Open leaves this value alone.
    settings.ShowSetPakPassword = true;
  }

  // Full path of an archive as the grid's file column and Pak.txt spell it.
  std::string Archive(const std::string& name) const { return dir.File("client/Data/" + name); }
  // This order is the provider's order, and so the order of the grid rows and of the lines an
  // empty list is filled with.
  std::vector<std::string> Archives() const {
    return {Archive("default0.pak"), Archive("alpha1.pak"), Archive("gamma3.pak"), Archive("junk.pak"),
            Archive("gone.pak")};  // listed, but the file has gone since the scan
  }
  // Scans the file column from row 1, since row 0 is the fixed header; returns -1 when no row
  // names the file.
  int RowOf(const TFrmFilesDlg& window, const std::string& name) const {
    for (int row = 1; row < window.RowCount(); ++row) {
      if (window.Cell(pgcFile, row) == name) return row;
    }
    return -1;
  }

  TempDir dir;
  TResourceWzlList wzl;
  TResourcePakList pak;
  TResourceFileList map{stMap};
  TResourceFileList wav{stWav};
  TResourceFileList data{stData};
  // Backed by Pak.txt in the temp folder, which does not exist until a save writes it.
  TPakPasswordList passwords{dir.File("Pak.txt")};
  TSettings settings;
  TScriptedDialogs dialogs;
  // Members initialise in declaration order, so sources can be built from every field above it and
  // form from sources.
  TFilesDlgSources sources{wzl, pak, map, wav, data, passwords, settings, dir.File("Config.ini"), dialogs};
  TFrmFilesDlg form{sources};
};

TEST_F(FilesConfigTest, OpenFillsThePagesAndRatesEveryArchive) {
  wzl.Add("/c/Data/Prguse.wzl");
  wzl.Add("/c/Data/Items.wzl");
  map.Add("/c/Map/0.map");
  wav.Add("/c/Wav/a.wav");
  wav.Add("/c/Wav/b.wav");
  data.Add("/c/Data/ChrSel.bmp");

  form.Open(fpPak);
  EXPECT_EQ(form.MemoWzl(), (std::vector<std::string>{"/c/Data/Prguse.wzl", "/c/Data/Items.wzl"}));
  EXPECT_EQ(form.MemoMap(), std::vector<std::string>{"/c/Map/0.map"});
  EXPECT_EQ(form.MemoWav(), (std::vector<std::string>{"/c/Wav/a.wav", "/c/Wav/b.wav"}));
  EXPECT_EQ(form.MemoFile(), std::vector<std::string>{"/c/Data/ChrSel.bmp"});

  // An empty list takes every archive without a password, in memory only.
  EXPECT_EQ(passwords.Lines(), Archives());
  // Filling the empty list on Open writes nothing to disk.
  EXPECT_FALSE(std::filesystem::exists(dir.File("Pak.txt")));

  struct Row {
    std::string name;
    const char* status;
    TPakStatusColour colour;
  };
  // Expected ratings with no passwords: default0.pak is rated correct in blue, alpha1 and gamma3
  // are rated wrong in red, and the unsigned file and the missing file are unknown in black.
  const Row rows[] = {
      {Archive("default0.pak"), "密码正确", TPakStatusColour::Blue},
      {Archive("alpha1.pak"), "密码错误", TPakStatusColour::Red},
      {Archive("gamma3.pak"), "密码错误", TPakStatusColour::Red},
      {Archive("junk.pak"), "未知", TPakStatusColour::Black},
      {Archive("gone.pak"), "未知", TPakStatusColour::Black},
  };
  // One header row plus one row per archive: 1 + 5 = 6.
  ASSERT_EQ(form.RowCount(), 6);
  EXPECT_EQ(form.Cells()[0], (TFrmFilesDlg::TGridRow{"序号", "文件", "密码", "密码状态"}));
  EXPECT_EQ(form.RowColour(0), TPakStatusColour::Black);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(rows[i].name);
    // The number column counts from 0 while data rows start at grid row 1, so grid row i + 1 shows
    // "i".
    EXPECT_EQ(form.Cells()[i + 1], (TFrmFilesDlg::TGridRow{std::to_string(i), rows[i].name, "", rows[i].status}));
    EXPECT_EQ(form.RowColour(i + 1), rows[i].colour);
  }
  EXPECT_EQ(form.ActivePageIndex(), fpPak);
  EXPECT_TRUE(form.CheckBoxVisible());
  // Each opening starts with the box unchecked even though the setting is true.
  EXPECT_FALSE(form.CheckBoxShowSetPakPassword());
  // Save stays disabled until a data cell is edited.
  EXPECT_FALSE(form.ButtonSaveEnabled());
}

TEST_F(FilesConfigTest, GridShowsTheListsLinesAsTheyAreWithTheirPasswords) {
  // "alpha1.pak||alpha|ignored" is expected to show the password alpha: the empty field between
  // the two bars is not taken as the password, and the fourth field is dropped.
  passwords.SetLines({Archive("alpha1.pak") + "||alpha|ignored", Archive("GAMMA3.PAK") + "|gamma",
                      Archive("default0.pak") + "|", "/stale/old.pak|x"});
  form.Open(fpPak);
  EXPECT_EQ(passwords.Lines().size(), 4u);  // a list that has lines is not replaced
  ASSERT_EQ(form.RowCount(), 5);
  EXPECT_EQ(form.Cells()[1], (TFrmFilesDlg::TGridRow{"0", Archive("alpha1.pak"), "alpha", "密码正确"}));
  // The archive is gamma3.pak: on a case-sensitive file system (Linux) the line's spelling finds no
  // file to rate; where letter case does not count (Windows) it is that archive, rated as usual.
  const bool spellingFindsTheFile = FileExists(Archive("GAMMA3.PAK"));
  EXPECT_EQ(form.Cells()[2], (TFrmFilesDlg::TGridRow{"1", Archive("GAMMA3.PAK"), "gamma",
                                                     spellingFindsTheFile ? "密码正确" : "未知"}));
  // A line with a bar but nothing after it shows an empty password and is rated like an archive
  // with no line.
  EXPECT_EQ(form.Cells()[3], (TFrmFilesDlg::TGridRow{"2", Archive("default0.pak"), "", "密码正确"}));
  // A path outside the client folder keeps its row and password and is rated unknown.
  EXPECT_EQ(form.Cells()[4], (TFrmFilesDlg::TGridRow{"3", "/stale/old.pak", "x", "未知"}));
}

TEST_F(FilesConfigTest, CheckBoxShowsOnlyOnTheArchivePage) {
  struct Case {
    int page;
    int shown;
    bool checkBox;
  };
  // Pages 7 and -1 are out of range and fall back to the wzl page.
  const Case cases[] = {{fpWzl, fpWzl, false}, {fpPak, fpPak, true},  {fpMap, fpMap, false},
                        {fpWav, fpWav, false}, {fpOther, fpOther, false}, {7, fpWzl, false},
                        {-1, fpWzl, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    // A fresh form for each case, so no earlier Open leaves its page or check box behind.
    TFrmFilesDlg caseForm{sources};
    caseForm.Open(c.page);
    EXPECT_EQ(caseForm.ActivePageIndex(), c.shown);
    EXPECT_EQ(caseForm.CheckBoxVisible(), c.checkBox);
    EXPECT_FALSE(caseForm.ButtonSaveEnabled());
  }
  EXPECT_STREQ(FilesDlgPageCaption(fpOther), "其他");
  // Captions exist for pages 0 to kFilesDlgPageCount - 1; the count itself yields nullptr.
  EXPECT_EQ(FilesDlgPageCaption(kFilesDlgPageCount), nullptr);
}

TEST_F(FilesConfigTest, OnlyCellsBelowTheFixedRowAreEditable) {
  form.Open(fpPak);
  const auto fixed = form.Cells()[0];
  // Edits to the header row, the row past the last, the column past the last and column -1 are all
  // dropped and do not enable Save.
  form.StringGridPakSetEditText(pgcFile, 0, "x");
  form.StringGridPakSetEditText(pgcPassword, form.RowCount(), "x");
  form.StringGridPakSetEditText(kPakGridColumnCount, 1, "x");
  form.StringGridPakSetEditText(-1, 1, "x");
  EXPECT_EQ(form.Cells()[0], fixed);
  EXPECT_FALSE(form.ButtonSaveEnabled());

  // Grid row 2 is alpha1.pak, the second archive in Archives().
  form.StringGridPakSetEditText(pgcPassword, 2, "alpha");
  EXPECT_EQ(form.Cell(pgcPassword, 2), "alpha");
  EXPECT_TRUE(form.ButtonSaveEnabled());
  // The row's colour follows its status cell as it reads, even when that cell is edited.
  form.StringGridPakSetEditText(pgcStatus, 4, "密码正确");
  EXPECT_EQ(form.RowColour(4), TPakStatusColour::Blue);
}

// Edits go through Pak.txt: empty password cells get the default, rows without a name are
// dropped, the list is aligned with the archives found, and the rows are rated again.
TEST_F(FilesConfigTest, SaveWritesPakTxtAndRatesTheRowsAgain) {
  form.Open(fpPak);
  form.StringGridPakSetEditText(pgcPassword, RowOf(form, Archive("alpha1.pak")), "alpha");
  form.StringGridPakSetEditText(pgcPassword, RowOf(form, Archive("gamma3.pak")), "gamma");
  // Clearing the file cell removes the row from what Save writes.
  form.StringGridPakSetEditText(pgcFile, RowOf(form, Archive("junk.pak")), "");
  form.ButtonSaveClick();

  // junk.pak's row was dropped and comes back bare: it is still an archive of the provider.
  const std::string expected = Archive("default0.pak") + "|vostrinel\r\n" + Archive("alpha1.pak") + "|alpha\r\n" +
                               Archive("gamma3.pak") + "|gamma\r\n" + Archive("gone.pak") + "|vostrinel\r\n" +
                               Archive("junk.pak") + "\r\n";
  // Lines end in CRLF. Kept rows stay in grid order, empty passwords take the default, and
  // junk.pak is appended last with no bar at all.
  EXPECT_EQ(dir.Read("Pak.txt"), expected);
  // A successful save disables the button again.
  EXPECT_FALSE(form.ButtonSaveEnabled());

  struct Row {
    std::string name;
    const char* password;
    const char* status;
    TPakStatusColour colour;
  };
  const Row rows[] = {
      {Archive("default0.pak"), "vostrinel", "密码正确", TPakStatusColour::Blue},
      {Archive("alpha1.pak"), "alpha", "密码正确", TPakStatusColour::Blue},
      {Archive("gamma3.pak"), "gamma", "密码正确", TPakStatusColour::Blue},
      {Archive("gone.pak"), "vostrinel", "未知", TPakStatusColour::Black},
      {Archive("junk.pak"), "", "未知", TPakStatusColour::Black},
  };
  // The grid is rebuilt from the saved list, so junk.pak now sits last with an empty password
  // cell.
  ASSERT_EQ(form.RowCount(), 6);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(form.Cells()[i + 1],
              (TFrmFilesDlg::TGridRow{std::to_string(i), rows[i].name, rows[i].password, rows[i].status}));
    EXPECT_EQ(form.RowColour(i + 1), rows[i].colour);
  }

  // The archive provider opens archives with what the file now says.
  TPakPasswordList reloaded{dir.File("Pak.txt")};
  ASSERT_TRUE(reloaded.LoadPasswordList());
  EXPECT_EQ(reloaded.LookupPassword(Archive("alpha1.pak")), "alpha");
  EXPECT_EQ(reloaded.LookupPassword(Archive("gamma3.pak")), "gamma");

  // A wrong password saved is rated wrong, in red.
  form.StringGridPakSetEditText(pgcPassword, RowOf(form, Archive("gamma3.pak")), "delta");
  form.ButtonSaveClick();
  // The second save rates the rows again, so gamma3.pak turns from correct to wrong.
  EXPECT_EQ(form.Cell(pgcStatus, RowOf(form, Archive("gamma3.pak"))), "密码错误");
  EXPECT_EQ(form.RowColour(RowOf(form, Archive("gamma3.pak"))), TPakStatusColour::Red);
}

TEST_F(FilesConfigTest, SaveDropsLinesOfArchivesNoLongerFound) {
  passwords.SetLines({"/stale/old.pak|x", Archive("alpha1.pak") + "|alpha"});
  form.Open(fpPak);
  form.ButtonSaveClick();
  // The file is read back as lines; the stale line is dropped and alpha1.pak stays first.
  const std::vector<std::string> lines = *ReadTextFileLines(dir.File("Pak.txt"));
  EXPECT_EQ(lines.front(), Archive("alpha1.pak") + "|alpha");
  // One kept line plus the four archives it lacked: 1 + 4 = 5, the size of Archives().
  EXPECT_EQ(lines.size(), Archives().size());
  for (const std::string& line : lines) EXPECT_EQ(line.find("/stale/"), std::string::npos) << line;
}

// With no archive listed there is nothing to align with: the operator's rows are written as
// they are, rather than every line being dropped and Pak.txt emptied.
TEST_F(FilesConfigTest, SaveWithNoArchiveListedKeepsTheOperatorsRows) {
  // An empty provider gives Save nothing to align the list with.
  TResourcePakList noArchives;
  TFilesDlgSources withoutArchives{wzl, noArchives, map, wav, data, passwords, settings, sources.configPath, dialogs};
  passwords.SetLines({"/c/Data/a.pak|old", "/c/Data/b.pak"});
  TFrmFilesDlg caseForm{withoutArchives};
  caseForm.Open(fpPak);
  caseForm.StringGridPakSetEditText(pgcPassword, 1, "new");
  caseForm.ButtonSaveClick();
  // b.pak's missing password takes the default; neither line is dropped.
  EXPECT_EQ(dir.Read("Pak.txt"), "/c/Data/a.pak|new\r\n/c/Data/b.pak|vostrinel\r\n");
  // Header plus the two rows read from the list.
  EXPECT_EQ(caseForm.RowCount(), 3);
  EXPECT_EQ(passwords.Lines(), (std::vector<std::string>{"/c/Data/a.pak|new", "/c/Data/b.pak|vostrinel"}));
}

// A Pak.txt that was not written is reported as such, whether synchronisation or the plain save
// should have written it, and the button stays enabled for another try.
TEST_F(FilesConfigTest, ASaveThatDidNotWritePakTxtIsShownAsFailed) {
  TResourcePakList noArchives;
  TFilesDlgSources withoutArchives{wzl, noArchives, map, wav, data, passwords, settings, sources.configPath, dialogs};
  struct Case {
    const char* what;
    const TFilesDlgSources& sources;
  } cases[] = {{"archives listed", sources}, {"no archive listed", withoutArchives}};
  const std::string text = Archive("alpha1.pak") + "|alpha\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Past the read limit: the load fails, so no save may write over the file.
    dir.Write("Pak.txt", text);
    // Padding the file past kMaxWholeFileBytes makes the load refuse it.
    std::filesystem::resize_file(dir.File("Pak.txt"), kMaxWholeFileBytes + 1);
    EXPECT_FALSE(passwords.LoadPasswordList());
    // Refills the list in memory, so the form has a row to edit even though the load failed.
    passwords.SetLines({Archive("alpha1.pak") + "|alpha"});
    TFrmFilesDlg caseForm{c.sources};
    caseForm.Open(fpPak);
    caseForm.StringGridPakSetEditText(pgcPassword, 1, "changed");
    // dialogs is shared by both cases, so the count is taken before each save.
    const size_t asked = dialogs.Asked().size();
    EXPECT_FALSE(caseForm.ButtonSaveClick());
    EXPECT_TRUE(caseForm.ButtonSaveEnabled());
    ASSERT_EQ(dialogs.Asked().size(), asked + 1);
    EXPECT_EQ(dialogs.Asked().back().title, kErrorTitle);
    // The error text names the full path of Pak.txt.
    EXPECT_NE(dialogs.Asked().back().text.find("保存 " + dir.File("Pak.txt") + " 失败"), std::string::npos);
    // Size and leading text unchanged show the failed save did not write the file.
    EXPECT_EQ(std::filesystem::file_size(dir.File("Pak.txt")), kMaxWholeFileBytes + 1);
    EXPECT_EQ(dir.Read("Pak.txt").substr(0, text.size()), text);
  }
}

TEST_F(FilesConfigTest, SaveKeepsTheEncodingPakTxtWasReadIn) {
  const std::string utf8 = Archive("alpha1.pak") + "|旧密码\r\n";
  // Pak.txt is stored GBK-encoded on disk.
  dir.Write("Pak.txt", Utf8ToGbk(utf8));
  ASSERT_TRUE(passwords.LoadPasswordList());
  form.Open(fpPak);
  // The cell shows the UTF-8 text, so the load decoded the GBK bytes.
  ASSERT_EQ(form.Cell(pgcPassword, 1), "旧密码");
  form.StringGridPakSetEditText(pgcPassword, 1, "新密码");
  form.ButtonSaveClick();
  const std::string text = dir.Read("Pak.txt");
  // Only the first line is compared, re-encoded to GBK, which shows the save wrote the same
  // encoding it read.
  EXPECT_EQ(text.substr(0, text.find("\r\n") + 2), Utf8ToGbk(Archive("alpha1.pak") + "|新密码\r\n"));
}

TEST_F(FilesConfigTest, CheckBoxStoresTheSettingAndRewritesConfigIni) {
  dir.Write("Config.ini", "[Other]\r\nKey=Value\r\n[Setup]\r\nServerPort=7000\r\n");
  settings.ServerPort = 7000;
  form.Open(fpPak);
  form.SetCheckBoxShowSetPakPassword(true);
  // The stored setting is the opposite of the box: checked stores false.
  EXPECT_FALSE(settings.ShowSetPakPassword);
  TSettings reread;
  LoadConfig(reread, dir.File("Config.ini"));
  EXPECT_FALSE(reread.ShowSetPakPassword);
  EXPECT_EQ(reread.ServerPort, 7000);
  // The rewrite keeps other sections, and ServerPort survives the re-read.
  EXPECT_NE(dir.Read("Config.ini").find("[Other]\r\nKey=Value\r\n"), std::string::npos);

  form.SetCheckBoxShowSetPakPassword(false);
  EXPECT_TRUE(settings.ShowSetPakPassword);
  LoadConfig(reread, dir.File("Config.ini"));
  EXPECT_TRUE(reread.ShowSetPakPassword);
  // No dialog appears when the writes succeed.
  EXPECT_TRUE(dialogs.Asked().empty());

  // Each opening starts unchecked, without touching the setting or the file.
  form.SetCheckBoxShowSetPakPassword(true);
  const std::string written = dir.Read("Config.ini");
  form.Open(fpPak);
  EXPECT_FALSE(form.CheckBoxShowSetPakPassword());
  EXPECT_FALSE(settings.ShowSetPakPassword);
  EXPECT_EQ(dir.Read("Config.ini"), written);
}

TEST_F(FilesConfigTest, CheckBoxReportsAConfigIniThatCannotBeWritten) {
  const std::string unwritable = dir.File("no-such-folder/Config.ini");
  TFilesDlgSources failing{wzl, pak, map, wav, data, passwords, settings, unwritable, dialogs};
  TFrmFilesDlg caseForm{failing};
  caseForm.Open(fpPak);
  // The folder is missing, so writing Config.ini fails.
  caseForm.SetCheckBoxShowSetPakPassword(true);
  // The setting in memory changes even though the file could not be written.
  EXPECT_FALSE(settings.ShowSetPakPassword);
  ASSERT_EQ(dialogs.Asked().size(), 1u);
  EXPECT_EQ(dialogs.Asked()[0].title, "错误信息");
  EXPECT_NE(dialogs.Asked()[0].text.find(unwritable), std::string::npos);
  bool logged = false;
  // The failure must also reach the log, with the path in it.
  for (const std::string& line : TakeLogLines()) logged |= line.find(unwritable) != std::string::npos;
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace kesh
