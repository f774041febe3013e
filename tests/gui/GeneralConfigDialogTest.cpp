// The settings window's Qt view on a real controller's settings: the edits show the settings,
// typing reaches the logic, a failed OK reports and focuses the right edit, a good one writes
// Config.ini and closes.
#include "gui/GeneralConfigDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <memory>

#include "core/Main.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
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

// Types `text` over the edit's whole content, as the operator does (not setText, which the
// window takes for its own rendering).
void TypeOver(QLineEdit* edit, const QString& text) {
  edit->selectAll();
  edit->insert(text);
}

class GeneralConfigDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client folder ends in '/', the form that the settings store, so later checks can compare
    // against `client` as it is.
    client = home.path().string() + "/client/";
    std::filesystem::create_directories(client);
    // The fixture members are built before SetUp, and the form already refers to these settings,
    // so the values set here are what `Open` copies into the edits.
    TSettings& settings = frm.Context().settings;
    settings.KeshFilePath = client;
    settings.ServerAddr = "0.0.0.0";
    settings.ServerPort = 7100;
    settings.GateAddr = "127.0.0.1";
    settings.GatePort = 9100;
    settings.ServerHost = "game.example.org";
    settings.Password = "secret";
    settings.Resources = "Extra";
  }

  std::string ConfigPath() { return frm.Context().ConfigPath(); }
  std::string ConfigValue(const char* key) {
    TIniFile ini(ConfigPath());
    return ini.ReadString("Setup", key, "<none>");
  }

  // Member order matters: the application must exist before any widget, `home` before `frm` uses
  // its path, and destruction runs in reverse, so the dialog goes before the form and the form
  // before the controller.
  TestApplication app;
  test::TempDir home;
  std::string client;
  TEventLoop loop;
  TScriptedDialogs dialogs;
  TFrmMain frm{loop, dialogs, home.path().string()};
  TfrmGeneralConfig form{frm.Context().settings, frm.Context().ConfigPath(), dialogs};
  TGeneralConfigDialog dialog{form};
};

TEST_F(GeneralConfigDialogTest, OpenShowsTheSettingsInTheWindowsLayout) {
  dialog.Open();
  dialog.show();
  EXPECT_EQ(dialog.windowTitle().toStdString(), "基本设置");
  EXPECT_EQ(dialog.size(), QSize(423, 289));
  EXPECT_EQ(dialog.ButtonOK->text().toStdString(), "确定(&O)");
  struct Field {
    QLineEdit* edit;
    const char* text;
    const char* hint;
  };
  const Field fields[] = {
      {dialog.EditKeshPath, client.c_str(), "Orvane客户端路径,修改后需要重新启动微端"},
      {dialog.EditGateIPaddr, "127.0.0.1", "微端网关所在机器的IP地址，连接微端网关用"},
      {dialog.EditGatePort, "9100", "微端网关所在机器的连接端口，连接微端网关用\n要和“微端网关-配置-微端端口”一样"},
      {dialog.EditServerIPaddr, "0.0.0.0", "一般都是0.0.0.0"},
      {dialog.EditServerPort, "7100", "该端口用于登录器用户连接，由微端网关分配给登录器。"},
      {dialog.EditServerHost, "game.example.org",
       "该IP用于登录器用户连接，微端所在机器的IP地址，由微端网关分配给登录器。\n支持域名"},
      {dialog.EditResourcesDir, "Extra", "修改后需要重新启动"},
      {dialog.EditPassWord, "secret", ""},
  };
  // Starting at -1 lets the first field pass the ordering check, since every on-screen top is at
  // least 0.
  int previousTop = -1;
  for (const Field& field : fields) {
    SCOPED_TRACE(field.text);
    EXPECT_EQ(field.edit->text().toStdString(), field.text);
    EXPECT_EQ(field.edit->toolTip().toStdString(), field.hint);
    EXPECT_TRUE(dialog.rect().contains(QRect(field.edit->mapTo(&dialog, QPoint(0, 0)), field.edit->size())));
    // The six fields of the first group run top to bottom in the order above.
    const int top = field.edit->mapTo(&dialog, QPoint(0, 0)).y();
    // The resources and password edits sit outside the first group, so they are not ordered
    // against it, though `previousTop` still moves to them.
    if (field.edit != dialog.EditResourcesDir && field.edit != dialog.EditPassWord) {
      EXPECT_GT(top, previousTop);
    }
    previousTop = top;
  }
  EXPECT_TRUE(dialogs.Asked().empty());
}

TEST_F(GeneralConfigDialogTest, AFailedOKReportsAndFocusesTheFieldAndStoresNothing) {
  struct Row {
    QLineEdit* edit;
    QString text;
    const char* message;
  };
  dialog.Open();
  dialog.show();
  const Row rows[] = {
      {dialog.EditKeshPath, QString(), "客户端路径设置错误！！！"},
      {dialog.EditKeshPath, QString::fromStdString(client + "missing"), "客户端路径设置错误！！！"},
      {dialog.EditServerIPaddr, QStringLiteral("server.example.org"), "服务器地址设置错误！！！"},
      {dialog.EditGateIPaddr, QStringLiteral("1.2.3"), "网关地址设置错误！！！"},
      {dialog.EditServerPort, QStringLiteral("65536"), "服务器端口设置错误！！！"},
      {dialog.EditServerPort, QStringLiteral("port"), "服务器端口设置错误！！！"},
      {dialog.EditGatePort, QStringLiteral("-1"), "网关端口设置错误！！！"},
      {dialog.EditServerHost, QStringLiteral("   "), "登录器连接地址设置错误！！！"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    // The valid text is saved so it can be restored at the end of the row, leaving the next row to
    // fail only on its own field.
    const QString good = row.edit->text();
    // The password is changed on every row so the check below shows that a refused OK copies no
    // edit back into the settings, not just the bad one.
    TypeOver(dialog.EditPassWord, QStringLiteral("changed"));
    TypeOver(row.edit, row.text);
    dialog.ButtonOK->click();

    // ASSERT stops this test here, because reading `back()` of an empty list would be undefined.
    ASSERT_FALSE(dialogs.Asked().empty());
    EXPECT_EQ(dialogs.Asked().back().text, row.message);
    EXPECT_EQ(dialogs.Asked().back().title, "错误信息");
    EXPECT_EQ(dialog.focusWidget(), row.edit);
    // The window stays open with the operator's text in place, and nothing is stored.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(row.edit->text(), row.text);
    EXPECT_EQ(frm.Context().settings.Password, "secret");
    // Config.ini does not exist before a successful OK, so its absence shows that no failed OK
    // wrote it.
    EXPECT_FALSE(FileExists(ConfigPath()));
    TypeOver(row.edit, good);
  }
}

TEST_F(GeneralConfigDialogTest, AGoodOKStoresTheTypedSettingsWritesConfigIniAndCloses) {
  dialog.Open();
  dialog.show();
  TypeOver(dialog.EditKeshPath, QString::fromStdString(home.path().string()));  // no trailing '/'
  TypeOver(dialog.EditServerIPaddr, QStringLiteral(" 127.0.0.1 "));
  // Port 0 here and 65535 below are the accepted ends of the range; 65536 and -1 are refused in
  // the previous test.
  TypeOver(dialog.EditServerPort, QStringLiteral("0"));
  TypeOver(dialog.EditGateIPaddr, QStringLiteral("10.1.2.3"));
  TypeOver(dialog.EditGatePort, QStringLiteral("65535"));
  TypeOver(dialog.EditServerHost, QStringLiteral("update.example.org"));
  TypeOver(dialog.EditResourcesDir, QStringLiteral("Res2"));
  TypeOver(dialog.EditPassWord, QStringLiteral(" pass word "));
  dialog.ButtonOK->click();

  EXPECT_TRUE(dialogs.Asked().empty());
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  const TSettings& settings = frm.Context().settings;
  EXPECT_EQ(settings.KeshFilePath, home.path().string() + "/");
  EXPECT_EQ(settings.Password, " pass word ");
  struct Key {
    const char* key;
    std::string value;
  };
  const Key keys[] = {
      {"ServerAddr", "127.0.0.1"},        {"ServerPort", "0"},
      {"GateAddr", "10.1.2.3"},           {"GatePort", "65535"},
      {"ServerHost", "update.example.org"}, {"KeshFilePath", home.path().string() + "/"},
      {"Resources", "Res2"},              {"ShowSetPakPassword", "1"},
  };
  for (const Key& key : keys) {
    SCOPED_TRACE(key.key);
    EXPECT_EQ(ConfigValue(key.key), key.value);
  }
}

TEST_F(GeneralConfigDialogTest, AReservedResourcesNameIsRefusedAsItIsTyped) {
  // One scripted Ok answer is queued for each refusal this test expects: the typed "Map" and the
  // later "wav".
  dialogs.AnswerMessage(TDialogResult::Ok);
  dialogs.AnswerMessage(TDialogResult::Ok);
  dialog.Open();
  dialog.show();
  // Letter by letter: refused as soon as the text reads "Map".
  dialog.EditResourcesDir->clear();
  for (const char* letter : {"M", "a", "p"}) {
    // `end(false)` moves the cursor to the end without selecting, so each insert appends: "M",
    // "Ma", then "Map", which is refused.
    dialog.EditResourcesDir->end(false);
    dialog.EditResourcesDir->insert(QString::fromUtf8(letter));
  }
  ASSERT_EQ(dialogs.Asked().size(), 1u);
  EXPECT_EQ(dialogs.Asked().back().text, "目录名称不能是“Data”“Map”“Wav”！！！");
  EXPECT_EQ(dialogs.Asked().back().title, "提示信息");
  // A refused name puts "Resources" back both in the edit and in the form's own field.
  EXPECT_EQ(dialog.EditResourcesDir->text().toStdString(), "Resources");
  EXPECT_EQ(form.EditResourcesDir, "Resources");

  // Lowercase "wav" is refused as well, so the reserved names match regardless of case.
  TypeOver(dialog.EditResourcesDir, QStringLiteral("wav"));
  EXPECT_EQ(dialogs.Asked().size(), 2u);
  EXPECT_EQ(dialog.EditResourcesDir->text().toStdString(), "Resources");
}

TEST_F(GeneralConfigDialogTest, TheBrowseButtonPutsTheChosenFolderIntoTheEdit) {
  dialog.Open();
  dialog.show();
  // A nullopt answer acts as a cancelled folder dialog, which still counts as asked but leaves the
  // edit's text unchanged.
  dialogs.AnswerFolder(std::nullopt);
  dialog.EditKeshPathButton->click();
  EXPECT_EQ(dialog.EditKeshPath->text().toStdString(), client);

  dialogs.AnswerFolder(home.path().string());
  dialog.EditKeshPathButton->click();
  ASSERT_EQ(dialogs.Asked().size(), 2u);
  EXPECT_EQ(dialogs.Asked().back().title, "选择Orvane客户端文件夹");
  // The chosen folder gains a trailing '/', the same form as the stored client path.
  EXPECT_EQ(dialog.EditKeshPath->text().toStdString(), home.path().string() + "/");
  // Nothing is stored until OK.
  EXPECT_EQ(frm.Context().settings.KeshFilePath, client);
}

}  // namespace
}  // namespace kesh
