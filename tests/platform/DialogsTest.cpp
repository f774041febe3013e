/*
 * Tests the two non-interactive dialog implementations. THeadlessDialogs answers every question at
 * once with the most cautious choice and logs it; TScriptedDialogs replays answers queued per
 * dialog kind, falls back to the same cautious defaults when a queue is empty, and records every
 * question in the order it was asked. Log output is read by draining it with TakeLogLines.
 */
#include "platform/Dialogs.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/Log.h"

namespace kesh {
namespace {

TEST(Dialogs, HeadlessAnswersTheSafeDefaultAndLogsTheQuestion) {
  struct Case {
    TDialogButtons buttons;
    TDialogResult answer;
  };
  // The default is the most cautious button in the set: Ok only when it is the sole button,
  // otherwise Cancel when present, otherwise No.
  const Case cases[] = {
      {TDialogButtons::Ok, TDialogResult::Ok},
      {TDialogButtons::OkCancel, TDialogResult::Cancel},
      {TDialogButtons::YesNo, TDialogResult::No},
      {TDialogButtons::YesNoCancel, TDialogResult::Cancel},
  };
  THeadlessDialogs dialogs;
  for (const Case& c : cases) {
    // Drains earlier output so that the count below covers only this one question.
    TakeLogLines();
    EXPECT_EQ(dialogs.MessageBox("是否确认停止服务?", kConfirmTitle, c.buttons), c.answer);
    const std::vector<std::string> lines = TakeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(kConfirmTitle), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("是否确认停止服务?"), std::string::npos) << lines[0];
    // The log line names the chosen answer as well as the title and text.
    EXPECT_NE(lines[0].find(ResultName(c.answer)), std::string::npos) << lines[0];
  }

  TakeLogLines();
  // Input boxes answer nullopt even when a default value is offered; the default is not taken as
  // the answer.
  EXPECT_EQ(dialogs.InputBox("密码", "请输入密码", "vostrinel"), std::nullopt);
  EXPECT_EQ(dialogs.ChooseFolder("选择客户端文件夹", "/srv"), std::nullopt);
  const std::vector<std::string> lines = TakeLogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("请输入密码"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("选择客户端文件夹"), std::string::npos) << lines[1];
}

TEST(Dialogs, ScriptedAnswersInOrderAndRecordsEveryQuestion) {
  TScriptedDialogs dialogs;
  // Answers of different kinds are interleaved here, and PendingAnswers counts all of them
  // together.
  dialogs.AnswerMessage(TDialogResult::Yes);
  dialogs.AnswerInput("10.0.0.9");
  dialogs.AnswerMessage(TDialogResult::Ok);
  dialogs.AnswerFolder("/srv/client");
  dialogs.AnswerInput(std::nullopt);
  EXPECT_EQ(dialogs.PendingAnswers(), 5u);

  // Each kind of dialog takes from its own queue.
  EXPECT_EQ(dialogs.InputBox("添加", "IP地址", "127.0.0.1"), "10.0.0.9");
  // The Yes is returned although an input answer was queued before it, because each kind takes
  // from its own queue.
  EXPECT_EQ(dialogs.MessageBox("删除?", kConfirmTitle, TDialogButtons::YesNo), TDialogResult::Yes);
  EXPECT_EQ(dialogs.ChooseFolder("选择", ""), "/srv/client");
  EXPECT_EQ(dialogs.MessageBox("完成", kNoticeTitle, TDialogButtons::Ok), TDialogResult::Ok);
  // A queued nullopt is a scripted answer in its own right, so it empties the queue without
  // raising UnscriptedCount.
  EXPECT_EQ(dialogs.InputBox("添加", "IP地址", ""), std::nullopt);
  EXPECT_EQ(dialogs.PendingAnswers(), 0u);
  EXPECT_EQ(dialogs.UnscriptedCount(), 0);

  // Questions are recorded in call order, keeping kind, title, text, offered value and button set.
  const std::vector<TDialogQuestion>& asked = dialogs.Asked();
  ASSERT_EQ(asked.size(), 5u);
  EXPECT_EQ(asked[0].kind, TDialogKind::Input);
  EXPECT_EQ(asked[0].title, "添加");
  EXPECT_EQ(asked[0].text, "IP地址");
  EXPECT_EQ(asked[0].value, "127.0.0.1");
  EXPECT_EQ(asked[1].kind, TDialogKind::Message);
  EXPECT_EQ(asked[1].title, kConfirmTitle);
  EXPECT_EQ(asked[1].text, "删除?");
  EXPECT_EQ(asked[1].buttons, TDialogButtons::YesNo);
  EXPECT_EQ(asked[2].kind, TDialogKind::Folder);
  EXPECT_EQ(asked[3].title, kNoticeTitle);
}

TEST(Dialogs, ScriptedFallsBackToSafeDefaultsAndRefusesImpossibleAnswers) {
  TScriptedDialogs dialogs;
  // With nothing queued each dialog gets the headless default and is counted as unscripted.
  EXPECT_EQ(dialogs.MessageBox("?", kConfirmTitle, TDialogButtons::YesNo), TDialogResult::No);
  EXPECT_EQ(dialogs.InputBox("c", "p", "d"), std::nullopt);
  EXPECT_EQ(dialogs.ChooseFolder("c", "/"), std::nullopt);
  EXPECT_EQ(dialogs.UnscriptedCount(), 3);

  dialogs.AnswerMessage(TDialogResult::Yes);
  // A queued answer that the given button set cannot produce throws rather than being returned.
  EXPECT_THROW(dialogs.MessageBox("notice", kErrorTitle, TDialogButtons::Ok), std::logic_error);
}

TEST(Dialogs, ButtonSets) {
  // IsButtonOf reports whether a result is one of the buttons in the set.
  EXPECT_TRUE(IsButtonOf(TDialogButtons::YesNoCancel, TDialogResult::Cancel));
  EXPECT_FALSE(IsButtonOf(TDialogButtons::YesNoCancel, TDialogResult::Ok));
  EXPECT_FALSE(IsButtonOf(TDialogButtons::OkCancel, TDialogResult::Yes));
  EXPECT_FALSE(IsButtonOf(TDialogButtons::YesNo, TDialogResult::Cancel));
}

}  // namespace
}  // namespace kesh
