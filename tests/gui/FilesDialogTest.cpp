// The "所有文件" window's Qt view on a controller that has scanned a temporary client folder:
// the pages show the providers' files, the grid shows each archive with its verdict colour,
// only password cells open an editor, typing enables the save button, and saving writes Pak.txt
// and recolours the row; the check box writes Config.ini.
#include "gui/FilesDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QLineEdit>
#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "core/Main.h"
#include "platform/IniFile.h"
#include "resources/PakFormat.h"
#include "support/TempDir.h"

namespace kesh {
namespace {

// The application another test of this program made, or one for this test alone.
class TestApplication {
 public:
  TestApplication() {
    if (QApplication::instance() == nullptr) own_ = std::make_unique<QApplication>(argc_, argv_);
  }

 private:
  static inline int argc_ = 1;
  static inline char name_[] = "test_gui";
  static inline char* argv_[] = {name_, nullptr};
  std::unique_ptr<QApplication> own_;
};

// An archive of one stored image, made with our writer.
std::string Archive(int generation, const std::string& password) {
  TPakWriteEntry entry;
  entry.kind = TPakEntryKind::Stored;
  entry.data.assign(64, 0x5A);
  entry.info.PixelFormat = pf8bit;
  entry.info.nWidth = 8;
  entry.info.nHeight = 8;
  entry.fileType = ptImage;
  TPakWriteOptions options;
  options.generation = generation;
  options.password = password;
  const std::vector<uint8_t> bytes = BuildPakArchive(options, {entry});
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> Lines(const QPlainTextEdit* memo) {
  std::vector<std::string> lines;
  for (const QString& line : memo->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    lines.push_back(line.toStdString());
  }
  return lines;
}

class FilesDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home.Write("Config.ini", "[Setup]\r\nServerAddr=127.0.0.1\r\nServerPort=0\r\nShowSetPakPassword=0\r\n");
    home.Write("ZaverUI.Pak", Archive(0, "vostrinel"));
    home.Write("Resources/Data/beta1.pak", Archive(1, "beta"));
    home.Write("Resources/Data/junk.pak", std::string(300, 'j'));  // no signature known
    home.Write("Data/ChrSel.bmp", "bitmap");
    home.Write("Map/0.map", "map");
    home.Write("Wav/a.wav", "wav");
    frm.BeginService();
    ASSERT_TRUE(frm.ServiceStarted());
  }

  std::string Home() const { return home.path().string() + "/"; }
  // The grid row of an archive; -1 when it is not shown.
  int RowOf(const std::string& name) const {
    for (int row = 0; row < dialog.StringGridPak->rowCount(); ++row) {
      if (dialog.StringGridPak->item(row, pgcFile)->text().toStdString() == name) return row;
    }
    return -1;
  }
  QColor TextColour(int row, int col) const { return dialog.StringGridPak->item(row, col)->foreground().color(); }
  QLineEdit* OpenEditor() const { return dialog.StringGridPak->viewport()->findChild<QLineEdit*>(); }

  TestApplication app;
  test::TempDir home;
  TEventLoop loop;
  TScriptedDialogs dialogs;
  TFrmMain frm{loop, dialogs, home.path().string()};
  TServerContext& context = frm.Context();
  TFrmFilesDlg form{TFilesDlgSources{context.wzl, context.pak, context.map, context.wav, context.data,
                                     context.passwords, context.settings, context.ConfigPath(), dialogs}};
  TFilesDialog dialog{form};
};

TEST_F(FilesDialogTest, PagesShowTheProvidersFilesAndTheGridEachArchivesVerdict) {
  dialog.Open(fpOther);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle().toStdString(), "所有文件");
  std::vector<std::string> captions;
  for (int i = 0; i < dialog.PageControl->count(); ++i) captions.push_back(dialog.PageControl->tabText(i).toStdString());
  EXPECT_EQ(captions, (std::vector<std::string>{"Wzl", "Pak", "Map", "Wav", "其他"}));
  EXPECT_EQ(dialog.PageControl->currentIndex(), fpOther);
  EXPECT_TRUE(dialog.MemoFile->isReadOnly());
  EXPECT_EQ(Lines(dialog.MemoFile), context.data.Names());
  EXPECT_EQ(Lines(dialog.MemoMap), std::vector<std::string>{Home() + "Map/0.map"});
  EXPECT_EQ(Lines(dialog.MemoWav), std::vector<std::string>{Home() + "Wav/a.wav"});
  EXPECT_TRUE(Lines(dialog.MemoWzl).empty());
  // Off the archive page the check box stays hidden, even when the operator turns to that page.
  EXPECT_TRUE(dialog.CheckBoxShowSetPakPassword->isHidden());
  dialog.PageControl->setCurrentIndex(fpPak);
  EXPECT_EQ(form.ActivePageIndex(), fpPak);
  EXPECT_TRUE(dialog.CheckBoxShowSetPakPassword->isHidden());

  QTableWidget* grid = dialog.StringGridPak;
  std::vector<std::string> header;
  for (int col = 0; col < grid->columnCount(); ++col) header.push_back(grid->horizontalHeaderItem(col)->text().toStdString());
  EXPECT_EQ(header, (std::vector<std::string>{"序号", "文件", "密码", "密码状态"}));
  const int widths[] = {58, 559, 212, 95};
  for (int col = 0; col < grid->columnCount(); ++col) EXPECT_EQ(grid->columnWidth(col), widths[col]);
  EXPECT_EQ(grid->rowHeight(0), 20);

  struct Row {
    std::string name;
    const char* status;
    QColor colour;
  };
  const Row rows[] = {
      {Home() + "ZaverUI.Pak", "密码正确", QColor(Qt::blue)},
      {Home() + "Resources/Data/beta1.pak", "密码错误", QColor(Qt::red)},
      {Home() + "Resources/Data/junk.pak", "未知", QColor(Qt::black)},
  };
  ASSERT_EQ(grid->rowCount(), 3);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int at = RowOf(row.name);
    ASSERT_GE(at, 0);
    EXPECT_EQ(grid->item(at, pgcIndex)->text().toStdString(), std::to_string(at));
    EXPECT_EQ(grid->item(at, pgcStatus)->text().toStdString(), row.status);
    // The whole row takes its status colour.
    for (int col = 0; col < grid->columnCount(); ++col) EXPECT_EQ(TextColour(at, col), row.colour);
  }
  EXPECT_FALSE(dialog.ButtonSave->isEnabled());
}

// A selected cell keeps the window's background and its row's text colour; the style's selection
// fill would hide the verdict.
TEST_F(FilesDialogTest, SelectedCellsKeepTheirBackgroundAndStatusColour) {
  dialog.Open(fpPak);
  dialog.show();
  QTableWidget* grid = dialog.StringGridPak;
  const QColor background = dialog.palette().color(QPalette::Window);
  struct Case {
    std::string name;
    bool (*isStatusColour)(QRgb);
  } cases[] = {
      {Home() + "ZaverUI.Pak", [](QRgb p) { return qBlue(p) > 160 && qRed(p) < 90 && qGreen(p) < 90; }},
      {Home() + "Resources/Data/beta1.pak", [](QRgb p) { return qRed(p) > 160 && qBlue(p) < 90 && qGreen(p) < 90; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int row = RowOf(c.name);
    ASSERT_GE(row, 0);
    grid->setCurrentCell(row, pgcStatus);
    ASSERT_TRUE(grid->item(row, pgcStatus)->isSelected());
    const QImage cell = grid->viewport()->grab(grid->visualItemRect(grid->item(row, pgcStatus))).toImage();
    ASSERT_FALSE(cell.isNull());
    bool statusColoured = false;
    for (int y = 0; y < cell.height() && !statusColoured; ++y) {
      for (int x = 0; x < cell.width() && !statusColoured; ++x) statusColoured = c.isStatusColour(cell.pixel(x, y));
    }
    EXPECT_TRUE(statusColoured);
    // Right of the short text, inside the focus frame: the background fill.
    EXPECT_EQ(QColor(cell.pixel(cell.width() - 6, cell.height() / 2)), background);
  }
}

TEST_F(FilesDialogTest, EditingAPasswordInPlaceAndSavingWritesPakTxtAndRecolours) {
  dialog.Open(fpPak);
  dialog.show();
  EXPECT_FALSE(dialog.CheckBoxShowSetPakPassword->isHidden());
  QTableWidget* grid = dialog.StringGridPak;
  const int beta = RowOf(Home() + "Resources/Data/beta1.pak");
  ASSERT_GE(beta, 0);

  // The number, the name and the status are not the operator's to type.
  for (int col : {pgcIndex, pgcFile, pgcStatus}) {
    SCOPED_TRACE(col);
    grid->editItem(grid->item(beta, col));
    EXPECT_EQ(OpenEditor(), nullptr);
  }

  // Typing into the password cell enables the save button before the edit is committed.
  grid->editItem(grid->item(beta, pgcPassword));
  QPointer<QLineEdit> editor = OpenEditor();
  ASSERT_NE(editor, nullptr);
  editor->insert(QStringLiteral("beta"));
  EXPECT_TRUE(dialog.ButtonSave->isEnabled());
  EXPECT_EQ(form.Cell(pgcPassword, beta + 1), "beta");

  dialog.ButtonSave->click();
  EXPECT_FALSE(dialog.ButtonSave->isEnabled());
  // One line per row in the grid's order (the folder's own order); empty cells got the default.
  std::string expected;
  for (int row = 0; row < grid->rowCount(); ++row) {
    const std::string name = grid->item(row, pgcFile)->text().toStdString();
    expected += name + (row == beta ? "|beta" : "|vostrinel") + "\r\n";
  }
  EXPECT_EQ(home.Read("Pak.txt"), expected);
  const int saved = RowOf(Home() + "Resources/Data/beta1.pak");
  ASSERT_GE(saved, 0);
  EXPECT_EQ(grid->item(saved, pgcPassword)->text().toStdString(), "beta");
  EXPECT_EQ(grid->item(saved, pgcStatus)->text().toStdString(), "密码正确");
  EXPECT_EQ(TextColour(saved, pgcFile), QColor(Qt::blue));
  // Empty password cells were given the default.
  EXPECT_EQ(grid->item(RowOf(Home() + "ZaverUI.Pak"), pgcPassword)->text().toStdString(), "vostrinel");
  // The save has committed and closed the editor that was still open, so no late commit of its
  // text can overwrite what the save put into the cells.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // a closed editor is deleted later
  EXPECT_TRUE(editor.isNull());
  EXPECT_FALSE(dialog.ButtonSave->isEnabled());
  EXPECT_EQ(form.Cell(pgcPassword, saved + 1), "beta");

  // A committed edit counts too: a wrong password turns the row red after the save.
  grid->item(saved, pgcPassword)->setText(QStringLiteral("wrong"));
  EXPECT_TRUE(dialog.ButtonSave->isEnabled());
  dialog.ButtonSave->click();
  EXPECT_EQ(TextColour(RowOf(Home() + "Resources/Data/beta1.pak"), pgcIndex), QColor(Qt::red));
}

TEST_F(FilesDialogTest, TheCheckBoxStopsTheWindowFromShowingAtStart) {
  context.settings.ShowSetPakPassword = true;
  dialog.Open(fpPak);
  dialog.show();
  EXPECT_FALSE(dialog.CheckBoxShowSetPakPassword->isChecked());
  EXPECT_EQ(dialog.CheckBoxShowSetPakPassword->text().toStdString(), "下次启动时不再显示");

  dialog.CheckBoxShowSetPakPassword->click();
  EXPECT_FALSE(context.settings.ShowSetPakPassword);
  EXPECT_FALSE(TIniFile(context.ConfigPath()).ReadBool("Setup", "ShowSetPakPassword", true));

  dialog.CheckBoxShowSetPakPassword->click();
  EXPECT_TRUE(context.settings.ShowSetPakPassword);
  EXPECT_TRUE(TIniFile(context.ConfigPath()).ReadBool("Setup", "ShowSetPakPassword", false));
  EXPECT_TRUE(dialogs.Asked().empty());
}

}  // namespace
}  // namespace kesh
