/*
 * Tests the general settings window TfrmGeneralConfig. Open copies a TSettings into the text
 * fields, the tests edit those fields as an operator would, and ButtonOKClick checks them in a
 * fixed order, stores them into the settings and rewrites Config.ini. Outcomes are observed
 * through a TScriptedDialogs that records each message or folder request and can be scripted with
 * a folder answer, through the focused field, and through the log. Also covers the free helpers
 * PortFieldValue and TrimField, and the resources-folder check that runs on every change to that
 * field.
 */
#include "admin/GeneralConfig.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/Dialogs.h"
#include "platform/Log.h"
#include "support/TempDir.h"

namespace kesh {
namespace {

using test::TempDir;

// Compares the nine stored fields one by one; used to prove that a failed or cancelled action
// stored nothing.
bool SameSettings(const TSettings& a, const TSettings& b) {
  return a.ServerAddr == b.ServerAddr && a.ServerHost == b.ServerHost && a.ServerPort == b.ServerPort &&
         a.GateAddr == b.GateAddr && a.GatePort == b.GatePort && a.KeshFilePath == b.KeshFilePath &&
         a.Password == b.Password && a.Resources == b.Resources && a.ShowSetPakPassword == b.ShowSetPakPassword;
}

class GeneralConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TakeLogLines();
    // Writing a file inside client/Data makes the client folder exist for the folder check.
    dir.Write("client/Data/x.txt", "x");
    // A plain file, for the case where the client path names a file instead of a folder.
    dir.Write("a-file", "not a folder");
    settings.KeshFilePath = clientFolder;
    settings.ShowSetPakPassword = false;
    // Snapshot taken after setup, against which SameSettings later compares.
    before = settings;
  }

  // The window opened on the settings, then every field set to a valid value.
  void OpenWithValidFields() {
    // Open runs first and fills the fields from the settings; the assignments below then replace
    // them with values every check accepts.
    form.Open();
    form.EditKeshPath = dir.File("client");
    form.EditServerIPaddr = "0.0.0.0";
    form.EditGateIPaddr = "127.0.0.1";
    form.EditServerPort = "8888";
    form.EditGatePort = "9000";
    form.EditServerHost = "game.example.org";
  }

  TempDir dir;
  // With its trailing separator: the form the tests expect OK to store.
  const std::string clientFolder = dir.File("client") + "/";
  const std::string configPath = dir.File("Config.ini");
  TSettings settings;
  TSettings before;
  TScriptedDialogs dialogs;
  // Built last, from the members above it, because members initialise in declaration order.
  TfrmGeneralConfig form{settings, configPath, dialogs};
};

TEST_F(GeneralConfigTest, OpenFillsEveryFieldFromTheSettings) {
  settings.ServerAddr = "10.0.0.1";
  settings.ServerHost = "host.example";
  settings.ServerPort = 7000;
  settings.GateAddr = "10.0.0.2";
  // Port 0 is shown as "0", not left empty.
  settings.GatePort = 0;
  // The password's spaces survive Open.
  settings.Password = " pw ";
  settings.Resources = "Res";
  // Leftover text is overwritten by Open.
  form.EditServerPort = "left from before";
  form.Open();
  EXPECT_EQ(form.EditKeshPath, clientFolder);
  EXPECT_EQ(form.EditServerIPaddr, "10.0.0.1");
  EXPECT_EQ(form.EditServerHost, "host.example");
  EXPECT_EQ(form.EditServerPort, "7000");
  EXPECT_EQ(form.EditGateIPaddr, "10.0.0.2");
  EXPECT_EQ(form.EditGatePort, "0");
  EXPECT_EQ(form.EditPassWord, " pw ");
  EXPECT_EQ(form.EditResourcesDir, "Res");
  EXPECT_TRUE(dialogs.Asked().empty());
  // Opening moves focus to no field.
  EXPECT_EQ(form.FocusedField(), TGeneralConfigField::None);
}

// The checks run in a fixed order and stop at the first failure: its message in an error box,
// the focus on its field, the edits left in place, nothing stored and nothing written.
TEST_F(GeneralConfigTest, EachFailedCheckNamesItsFieldAndStoresNothing) {
  using F = TGeneralConfigField;
  struct Case {
    const char* label;
    std::function<void(TfrmGeneralConfig&)> edit;
    const char* message;
    F focus;
  };
  const std::string missing = dir.File("no-such-folder");
  const std::string file = dir.File("a-file");
  const Case cases[] = {
      {"empty client folder", [](auto& f) { f.EditKeshPath = ""; }, kBadKeshPathMessage, F::EditKeshPath},
      {"blank client folder", [](auto& f) { f.EditKeshPath = " \t "; }, kBadKeshPathMessage, F::EditKeshPath},
      {"missing client folder", [&](auto& f) { f.EditKeshPath = missing; }, kBadKeshPathMessage, F::EditKeshPath},
      {"client folder is a file", [&](auto& f) { f.EditKeshPath = file; }, kBadKeshPathMessage, F::EditKeshPath},
      {"client folder before everything",
       [](auto& f) {
         // Every field is invalid here, but only the client folder is reported, because it is
         // checked first.
         f.EditKeshPath = "";
         f.EditServerIPaddr = "x";
         f.EditGateIPaddr = "x";
         f.EditServerPort = "x";
         f.EditGatePort = "x";
         f.EditServerHost = "";
       },
       kBadKeshPathMessage, F::EditKeshPath},
      {"listening address is a host name", [](auto& f) { f.EditServerIPaddr = "localhost"; },
       kBadServerIPaddrMessage, F::EditServerIPaddr},
      {"listening address of three fields", [](auto& f) { f.EditServerIPaddr = "1.2.3"; }, kBadServerIPaddrMessage,
       F::EditServerIPaddr},
      {"listening address before gateway address",
       [](auto& f) {
         // 256 is out of range for an address part, and it is reported before the empty gateway
         // address.
         f.EditServerIPaddr = "256.0.0.1";
         f.EditGateIPaddr = "";
       },
       kBadServerIPaddrMessage, F::EditServerIPaddr},
      {"gateway address is a host name", [](auto& f) { f.EditGateIPaddr = "gate.example.org"; },
       kBadGateIPaddrMessage, F::EditGateIPaddr},
      {"gateway address before the ports",
       [](auto& f) {
         f.EditGateIPaddr = "";
         f.EditServerPort = "-1";
       },
       kBadGateIPaddrMessage, F::EditGateIPaddr},
      {"listening port -1", [](auto& f) { f.EditServerPort = "-1"; }, kBadServerPortMessage, F::EditServerPort},
      {"listening port 65536", [](auto& f) { f.EditServerPort = "65536"; }, kBadServerPortMessage, F::EditServerPort},
      {"listening port not a number", [](auto& f) { f.EditServerPort = "88a8"; }, kBadServerPortMessage,
       F::EditServerPort},
      {"listening port empty", [](auto& f) { f.EditServerPort = " "; }, kBadServerPortMessage, F::EditServerPort},
      {"listening port too large for any integer", [](auto& f) { f.EditServerPort = "99999999999"; },
       kBadServerPortMessage, F::EditServerPort},
      {"listening port before gateway port",
       [](auto& f) {
         // Both ports are out of range; the listening port is checked first.
         f.EditServerPort = "70000";
         f.EditGatePort = "70000";
       },
       kBadServerPortMessage, F::EditServerPort},
      {"gateway port -1", [](auto& f) { f.EditGatePort = "-1"; }, kBadGatePortMessage, F::EditGatePort},
      {"gateway port 65536", [](auto& f) { f.EditGatePort = "65536"; }, kBadGatePortMessage, F::EditGatePort},
      {"gateway port not a number", [](auto& f) { f.EditGatePort = "nine"; }, kBadGatePortMessage, F::EditGatePort},
      {"gateway port before announced address",
       [](auto& f) {
         // "1 2" is not a number, and it is reported before the empty announced address.
         f.EditGatePort = "1 2";
         f.EditServerHost = "";
       },
       kBadGatePortMessage, F::EditGatePort},
      {"announced address empty", [](auto& f) { f.EditServerHost = ""; }, kBadServerHostMessage, F::EditServerHost},
      {"announced address blank", [](auto& f) { f.EditServerHost = " \t\r "; }, kBadServerHostMessage,
       F::EditServerHost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Fresh dialogs per case, so Asked() holds exactly this case's message.
    TScriptedDialogs caseDialogs;
    TfrmGeneralConfig caseForm{settings, configPath, caseDialogs};
    caseForm.Open();
    // The client folder and announced host are set explicitly, so the case's own edit is the first
    // check that fails.
    caseForm.EditKeshPath = dir.File("client");
    caseForm.EditServerHost = "game.example.org";
    caseForm.EditPassWord = "new password";
    c.edit(caseForm);
    // A copy of the edited fields, to show the failed OK left them untouched.
    const TfrmGeneralConfig edited = caseForm;

    EXPECT_FALSE(caseForm.ButtonOKClick());
    EXPECT_FALSE(caseForm.Closed());
    ASSERT_EQ(caseDialogs.Asked().size(), 1u);
    EXPECT_EQ(caseDialogs.Asked()[0].kind, TDialogKind::Message);
    EXPECT_EQ(caseDialogs.Asked()[0].text, c.message);
    EXPECT_EQ(caseDialogs.Asked()[0].title, "错误信息");
    EXPECT_EQ(caseDialogs.Asked()[0].buttons, TDialogButtons::Ok);
    EXPECT_EQ(caseForm.FocusedField(), c.focus);
    EXPECT_TRUE(SameSettings(settings, before));
    // No Config.ini is written on failure.
    EXPECT_FALSE(std::filesystem::exists(configPath));
    EXPECT_EQ(caseForm.EditKeshPath, edited.EditKeshPath);
    EXPECT_EQ(caseForm.EditServerPort, edited.EditServerPort);
    EXPECT_EQ(caseForm.EditGatePort, edited.EditGatePort);
    EXPECT_EQ(caseForm.EditServerHost, edited.EditServerHost);
  }
}

TEST_F(GeneralConfigTest, PortsAcceptTheirWholeRangeInTheAddressFieldsNumberForms) {
  struct Case {
    const char* text;
    int port;
  };
  const Case cases[] = {
      {"0", 0}, {"65535", 65535}, {" 8080\t", 8080}, {"+7", 7}, {"-0", 0}, {"$1F90", 8080}, {"x1f90", 8080},
      {"0X10", 16}, {"007", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Reopening resets every field before each case.
    OpenWithValidFields();
    form.EditServerPort = c.text;
    form.EditGatePort = c.text;
    EXPECT_TRUE(form.ButtonOKClick());
    EXPECT_EQ(settings.ServerPort, c.port);
    EXPECT_EQ(settings.GatePort, c.port);
  }
  EXPECT_TRUE(dialogs.Asked().empty());
}

TEST(GeneralConfigFields, PortTextThatDoesNotConvertCountsAsMinusOne) {
  struct Case {
    const char* text;
    int value;
  };
  const Case cases[] = {
      {"", -1},          {"-", -1},         {"$", -1},          {"0x", -1},  {"12a", -1},
      {"1 2", -1},       {"1.0", -1},       {"2147483647", 2147483647},     {"2147483648", -1},
      {"-5", -5},        {"--5", -1},       {"$7FFFFFFF", 2147483647},      {"$80000000", -1},
      {"８０", -1},  // full-width digits are not digits
  };
  for (const Case& c : cases) EXPECT_EQ(PortFieldValue(c.text), c.value) << c.text;
  EXPECT_EQ(TrimField("\t a b \r\n"), "a b");
  // A control character is trimmed like whitespace.
  EXPECT_EQ(TrimField(" \x01 "), "");
}

// What OK stores: trimmed addresses and host, the client folder with its separator, the
// password exactly as typed, the resources name trimmed; Config.ini gets all nine keys and keeps
// every other section and key.
TEST_F(GeneralConfigTest, OkStoresTheFieldsAndRewritesConfigIniKeepingTheRest) {
  // Holds a comment line, sections before and after [Setup], and a key [Setup] has that the form
  // does not write.
  dir.Write("Config.ini",
            "; operator notes\r\n[Other]\r\nKey=Value\r\n[Setup]\r\nExtra=kept\r\nServerPort=1\r\n[Tail]\r\nT=1\r\n");
  form.Open();
  form.EditKeshPath = "  " + dir.File("client") + " ";
  form.EditServerIPaddr = " 10.0.0.2 ";
  form.EditServerHost = "\tgame.example.org ";
  form.EditServerPort = " 7100 ";
  form.EditGateIPaddr = " 10.0.0.3\t";
  form.EditGatePort = "9100";
  form.EditPassWord = "  pass word  ";
  // Goes through the setter, so the reserved-name check runs as it would on typing.
  form.SetEditResourcesDir("  Res  ");

  ASSERT_TRUE(form.ButtonOKClick());
  EXPECT_TRUE(form.Closed());
  EXPECT_TRUE(dialogs.Asked().empty());
  EXPECT_EQ(settings.KeshFilePath, clientFolder);
  EXPECT_EQ(settings.ServerAddr, "10.0.0.2");
  EXPECT_EQ(settings.ServerHost, "game.example.org");
  EXPECT_EQ(settings.ServerPort, 7100);
  EXPECT_EQ(settings.GateAddr, "10.0.0.3");
  EXPECT_EQ(settings.GatePort, 9100);
  // Unlike every other field, the password is stored untrimmed.
  EXPECT_EQ(settings.Password, "  pass word  ");
  EXPECT_EQ(settings.Resources, "Res");
  EXPECT_FALSE(settings.ShowSetPakPassword);  // no field: written unchanged

  TSettings reread;
  LoadConfig(reread, configPath);
  EXPECT_EQ(reread.KeshFilePath, clientFolder);
  EXPECT_EQ(reread.ServerAddr, "10.0.0.2");
  EXPECT_EQ(reread.ServerHost, "game.example.org");
  EXPECT_EQ(reread.ServerPort, 7100);
  EXPECT_EQ(reread.GateAddr, "10.0.0.3");
  EXPECT_EQ(reread.GatePort, 9100);
  EXPECT_EQ(reread.Resources, "Res");
  EXPECT_FALSE(reread.ShowSetPakPassword);
  const std::string text = dir.Read("Config.ini");
  // The password is written with its spaces on both sides.
  EXPECT_NE(text.find("Password=  pass word  \r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ShowSetPakPassword=0\r\n"), std::string::npos) << text;
  for (const char* kept : {"; operator notes\r\n", "[Other]\r\nKey=Value\r\n", "Extra=kept\r\n", "[Tail]\r\nT=1\r\n"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept;
  }
}

TEST_F(GeneralConfigTest, ResourcesNameFallsBackWhenNothingIsLeft) {
  // Empty or whitespace-only text falls back to "Resources".
  for (const char* typed : {"", "   ", "\t"}) {
    SCOPED_TRACE(typed);
    OpenWithValidFields();
    form.SetEditResourcesDir(typed);
    ASSERT_TRUE(form.ButtonOKClick());
    EXPECT_EQ(settings.Resources, "Resources");
  }
}

// A write that fails is reported to the operator (error box and log) and the window stays open;
// the running settings were stored before the write, as a successful OK stores them.
TEST_F(GeneralConfigTest, FailedConfigWriteIsReportedAndKeepsTheWindowOpen) {
  // The folder is missing, so the write fails.
  const std::string unwritable = dir.File("no-such-folder/Config.ini");
  TfrmGeneralConfig failing{settings, unwritable, dialogs};
  failing.Open();
  failing.EditServerPort = "7200";
  EXPECT_FALSE(failing.ButtonOKClick());
  EXPECT_FALSE(failing.Closed());
  ASSERT_EQ(dialogs.Asked().size(), 1u);
  EXPECT_EQ(dialogs.Asked()[0].title, "错误信息");
  EXPECT_NE(dialogs.Asked()[0].text.find(unwritable), std::string::npos) << dialogs.Asked()[0].text;
  bool logged = false;
  for (const std::string& line : TakeLogLines()) logged |= line.find(unwritable) != std::string::npos;
  EXPECT_TRUE(logged);
  // The setting was stored even though the write failed.
  EXPECT_EQ(settings.ServerPort, 7200);
  // The failed write leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(unwritable));
}

// The resources folder may not take the name of one of the client folder's own folders: the
// check looks at the untrimmed text on every change, typed or set by the program.
TEST_F(GeneralConfigTest, ResourcesFieldRefusesTheClientFoldersOwnNames) {
  struct Case {
    const char* text;
    bool refused;
  };
  const Case cases[] = {
      {"map", true},   {"MAP", true},   {"Data", true},   {"dAtA", true},    {"wav", true},
      {" map", false}, {"Maps", false}, {"Graphics", false}, {"Resources", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TScriptedDialogs caseDialogs;
    TfrmGeneralConfig caseForm{settings, configPath, caseDialogs};
    caseForm.SetEditResourcesDir(c.text);
    if (c.refused) {
      ASSERT_EQ(caseDialogs.Asked().size(), 1u);
      EXPECT_EQ(caseDialogs.Asked()[0].text, "目录名称不能是“Data”“Map”“Wav”！！！");
      EXPECT_EQ(caseDialogs.Asked()[0].title, "提示信息");
      EXPECT_EQ(caseDialogs.Asked()[0].buttons, TDialogButtons::Ok);
      // A refused name is replaced by "Resources".
      EXPECT_EQ(caseForm.EditResourcesDir, "Resources");
    } else {
      EXPECT_TRUE(caseDialogs.Asked().empty());
      EXPECT_EQ(caseForm.EditResourcesDir, c.text);
    }
  }
  // No Open or OK ran, so the settings are untouched.
  EXPECT_TRUE(SameSettings(settings, before));
}

TEST_F(GeneralConfigTest, TypingAReservedNameLetterByLetterIsCaughtAsSoonAsItReadsSo) {
  form.Open();
  form.SetEditResourcesDir("");
  // Each keystroke sets the whole text, so the check sees "D", "Da", "Dat", then refuses "Data";
  // the "2" then lands after "Resources".
  for (char c : std::string("Data2")) form.SetEditResourcesDir(form.EditResourcesDir + c);
  // Refused at "Data"; the last key then lands after the text put back.
  ASSERT_EQ(dialogs.Asked().size(), 1u);
  EXPECT_EQ(dialogs.Asked()[0].title, "提示信息");
  EXPECT_EQ(form.EditResourcesDir, "Resources2");
}

TEST_F(GeneralConfigTest, OpeningOnAStoredReservedNameShowsTheMessageAndPutsResourcesBack) {
  settings.Resources = "wav";
  // Open fills the field through the same check, so a stored reserved name is refused on opening.
  form.Open();
  ASSERT_EQ(dialogs.Asked().size(), 1u);
  EXPECT_EQ(dialogs.Asked()[0].text, kReservedResourcesDirMessage);
  EXPECT_EQ(form.EditResourcesDir, "Resources");
  EXPECT_EQ(settings.Resources, "wav");  // nothing stored before OK
}

TEST_F(GeneralConfigTest, FolderChooserFillsTheClientPathOrChangesNothing) {
  struct Case {
    const char* label;
    std::optional<std::string> answer;
    std::string field;
  };
  const Case cases[] = {
      {"chosen", "/srv/client", "/srv/client/"},
      {"chosen with separator", "/srv/client/", "/srv/client/"},
      {"cancelled", std::nullopt, "unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TScriptedDialogs caseDialogs;
    // Scripts the folder dialog's answer; nullopt stands for a cancelled dialog.
    caseDialogs.AnswerFolder(c.answer);
    TfrmGeneralConfig caseForm{settings, configPath, caseDialogs};
    caseForm.EditKeshPath = "unchanged";
    caseForm.EditKeshPathButtonClick();
    ASSERT_EQ(caseDialogs.Asked().size(), 1u);
    EXPECT_EQ(caseDialogs.Asked()[0].kind, TDialogKind::Folder);
    EXPECT_EQ(caseDialogs.Asked()[0].title, "选择Orvane客户端文件夹");
    // The request is recorded with "/" as its value.
    EXPECT_EQ(caseDialogs.Asked()[0].value, "/");
    // A chosen folder gets a trailing separator unless it already has one; a cancel changes
    // nothing.
    EXPECT_EQ(caseForm.EditKeshPath, c.field);
    EXPECT_TRUE(SameSettings(settings, before));
  }
}

TEST_F(GeneralConfigTest, ChosenFolderIsStoredOnlyByOk) {
  dialogs.AnswerFolder(dir.File("client"));
  settings.KeshFilePath = "/elsewhere/";
  OpenWithValidFields();
  form.EditKeshPath = "/elsewhere/";
  form.EditKeshPathButtonClick();
  // Choosing a folder only fills the field; settings change only when OK succeeds.
  EXPECT_EQ(settings.KeshFilePath, "/elsewhere/");
  ASSERT_TRUE(form.ButtonOKClick());
  EXPECT_EQ(settings.KeshFilePath, clientFolder);
}

}  // namespace
}  // namespace kesh
