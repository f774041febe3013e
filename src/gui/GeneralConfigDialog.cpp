/*
 * Builds the fixed-size settings window and keeps its eight line edits in step with the string
 * fields of the borrowed TfrmGeneralConfig. Each keystroke goes through FieldEdited into the
 * matching field; the resources folder alone goes through the form's setter and is rendered again,
 * since that setter may change the text. Render copies every field back into its edit. OK asks the
 * form to check the fields; on failure the edits are rendered again and the edit the form names
 * gets the focus. FieldText and Edit map a TGeneralConfigField to the form's string and to the
 * widget, both giving null for None.
 */
#include "gui/GeneralConfigDialog.h"

#include <QGroupBox>
#include <QLabel>

namespace kesh {
namespace {

// The window's client area and font.
constexpr int kClientWidth = 423;
constexpr int kClientHeight = 289;
constexpr int kFontPixelSize = 12;

// Group "基本设置": six rows of label and edit.
constexpr QRect kBasicGroup(8, 6, 407, 178);
// Row n (from 0) starts at kRowTop + n * kRowStep: the sixth row at 22 + 5 * 25 = 147 and ends at
// 168, inside the group's height of 178.
constexpr int kRowTop = 22;       // first row, below the group's caption
constexpr int kRowStep = 25;
constexpr int kRowHeight = 21;
constexpr int kLabelLeft = 8;
constexpr int kLabelWidth = 96;
constexpr int kEditLeft = 110;
constexpr int kEditWidth = 285;
// EditKeshPath shrinks to 285 - 24 = 261, and its button starts at 110 + 261 = 371, so edit and
// button together span the same 285 pixels as the edits below them.
constexpr int kBrowseButtonWidth = 24;  // the client folder's edit gives up this much to its button

// Groups "Resources目录设置" and "更新密码", side by side below.
constexpr QRect kResourcesGroup(8, 190, 236, 56);
constexpr QRect kResourcesLabel(8, 22, 102, kRowHeight);
constexpr QRect kResourcesEdit(112, 22, 114, kRowHeight);
constexpr QRect kPasswordGroup(251, 190, 164, 56);
constexpr QRect kPasswordEdit(10, 22, 144, kRowHeight);

constexpr QRect kButtonOK(335, 256, 80, 25);

QString Q(const char* text) { return QString::fromUtf8(text); }
QString Q(const std::string& text) { return QString::fromStdString(text); }

// The logic's text of a field.
std::string* FieldText(TfrmGeneralConfig& form, TGeneralConfigField field) {
  switch (field) {
    case TGeneralConfigField::EditKeshPath: return &form.EditKeshPath;
    case TGeneralConfigField::EditGateIPaddr: return &form.EditGateIPaddr;
    case TGeneralConfigField::EditGatePort: return &form.EditGatePort;
    case TGeneralConfigField::EditServerIPaddr: return &form.EditServerIPaddr;
    case TGeneralConfigField::EditServerPort: return &form.EditServerPort;
    case TGeneralConfigField::EditServerHost: return &form.EditServerHost;
    case TGeneralConfigField::EditResourcesDir: return &form.EditResourcesDir;
    case TGeneralConfigField::EditPassWord: return &form.EditPassWord;
    case TGeneralConfigField::None: break;
  }
  return nullptr;
}

// Drives both the textEdited connections and Render, so a field missing here is neither shown nor
// written back, even if both switches name it.
constexpr TGeneralConfigField kEveryField[] = {
    TGeneralConfigField::EditKeshPath,     TGeneralConfigField::EditGateIPaddr,
    TGeneralConfigField::EditGatePort,     TGeneralConfigField::EditServerIPaddr,
    TGeneralConfigField::EditServerPort,   TGeneralConfigField::EditServerHost,
    TGeneralConfigField::EditResourcesDir, TGeneralConfigField::EditPassWord,
};

}  // namespace

TGeneralConfigDialog::TGeneralConfigDialog(TfrmGeneralConfig& form, QWidget* parent)
    : QDialog(parent), form_(form) {
  // Fixed single border with the system menu and the minimize button only.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setWindowTitle(Q(kGeneralConfigCaption));
  QFont font(QStringLiteral("SimSun"));
  font.setPixelSize(kFontPixelSize);
  setFont(font);
  setFixedSize(kClientWidth, kClientHeight);

  BuildBasicGroup();
  BuildResourcesGroups();
  ButtonOK = new QPushButton(Q(kGeneralConfigOKCaption), this);
  ButtonOK->setGeometry(kButtonOK);
  ButtonOK->setDefault(true);
  connect(ButtonOK, &QPushButton::clicked, this, &TGeneralConfigDialog::ButtonOKClick);

  // textEdited fires on the operator's typing only, not on setText, so Render writing an edit does
  // not loop back into the form.
  for (TGeneralConfigField field : kEveryField) {
    connect(Edit(field), &QLineEdit::textEdited, this, [this, field](const QString& text) { FieldEdited(field, text); });
  }
  connect(EditKeshPathButton, &QPushButton::clicked, this, [this] {
    form_.EditKeshPathButtonClick();
    Render();
  });
}

void TGeneralConfigDialog::BuildBasicGroup() {
  auto* group = new QGroupBox(Q(kGroupBasicCaption), this);
  group->setGeometry(kBasicGroup);
  struct Row {
    QLineEdit** edit;
    const char* label;
    const char* hint;
  };
  // In the window's order, top to bottom.
  const Row rows[] = {
      {&EditKeshPath, kKeshPathLabel, kKeshPathHint},
      {&EditGateIPaddr, kGateIPaddrLabel, kGateIPaddrHint},
      {&EditGatePort, kGatePortLabel, kGatePortHint},
      {&EditServerIPaddr, kServerIPaddrLabel, kServerIPaddrHint},
      {&EditServerPort, kServerPortLabel, kServerPortHint},
      {&EditServerHost, kServerHostLabel, kServerHostHint},
  };
  // Each label is right-aligned against its edit, which starts 6 pixels after the label's right
  // edge (8 + 96 = 104, edit at 110).
  int top = kRowTop;
  for (const Row& row : rows) {
    auto* label = new QLabel(Q(row.label), group);
    label->setGeometry(kLabelLeft, top, kLabelWidth, kRowHeight);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    *row.edit = new QLineEdit(group);
    (*row.edit)->setGeometry(kEditLeft, top, kEditWidth, kRowHeight);
    (*row.edit)->setToolTip(Q(row.hint));
    // The buddy lets the label's shortcut move the focus to its edit.
    label->setBuddy(*row.edit);
    top += kRowStep;
  }
  // Runs after the loop, which gave this edit the full width like the others.
  EditKeshPath->resize(kEditWidth - kBrowseButtonWidth, kRowHeight);
  EditKeshPathButton = new QPushButton(QStringLiteral("..."), group);
  EditKeshPathButton->setGeometry(kEditLeft + kEditWidth - kBrowseButtonWidth, kRowTop, kBrowseButtonWidth,
                                  kRowHeight);
  EditKeshPathButton->setToolTip(Q(kKeshPathHint));
}

void TGeneralConfigDialog::BuildResourcesGroups() {
  auto* resources = new QGroupBox(Q(kGroupResourcesCaption), this);
  resources->setGeometry(kResourcesGroup);
  auto* label = new QLabel(Q(kResourcesDirLabel), resources);
  label->setGeometry(kResourcesLabel);
  EditResourcesDir = new QLineEdit(resources);
  EditResourcesDir->setGeometry(kResourcesEdit);
  EditResourcesDir->setToolTip(Q(kResourcesDirHint));
  label->setBuddy(EditResourcesDir);

  auto* password = new QGroupBox(Q(kGroupPasswordCaption), this);
  password->setGeometry(kPasswordGroup);
  EditPassWord = new QLineEdit(password);
  // The password edit has no label or tooltip; the group's caption names it.
  EditPassWord->setGeometry(kPasswordEdit);
}

void TGeneralConfigDialog::Open() {
  // The form fills its fields from the settings first, so Render then shows what was loaded.
  form_.Open();
  Render();
}

void TGeneralConfigDialog::Render() {
  for (TGeneralConfigField field : kEveryField) {
    QLineEdit* edit = Edit(field);
    // Every field of kEveryField has a string, so FieldText is never null here.
    const QString text = Q(*FieldText(form_, field));
    // setText moves the cursor to the end; leave an edit that is already right alone.
    if (edit->text() != text) edit->setText(text);
  }
}

QLineEdit* TGeneralConfigDialog::Edit(TGeneralConfigField field) const {
  switch (field) {
    case TGeneralConfigField::EditKeshPath: return EditKeshPath;
    case TGeneralConfigField::EditGateIPaddr: return EditGateIPaddr;
    case TGeneralConfigField::EditGatePort: return EditGatePort;
    case TGeneralConfigField::EditServerIPaddr: return EditServerIPaddr;
    case TGeneralConfigField::EditServerPort: return EditServerPort;
    case TGeneralConfigField::EditServerHost: return EditServerHost;
    case TGeneralConfigField::EditResourcesDir: return EditResourcesDir;
    case TGeneralConfigField::EditPassWord: return EditPassWord;
    case TGeneralConfigField::None: break;
  }
  return nullptr;
}

void TGeneralConfigDialog::FieldEdited(TGeneralConfigField field, const QString& text) {
  if (field == TGeneralConfigField::EditResourcesDir) {
    // Runs the reserved-name check, which may put "Resources" back.
    form_.SetEditResourcesDir(text.toStdString());
    // When the setter changed the text, the edit is rewritten; when it did not, Render leaves the
    // edit and its cursor alone.
    Render();
  } else {
    *FieldText(form_, field) = text.toStdString();
  }
}

void TGeneralConfigDialog::ButtonOKClick() {
  // A true answer means the check passed; the dialog closes with accept and no rendering is
  // needed.
  if (form_.ButtonOKClick()) {
    accept();
    return;
  }
  // After the message box has closed, so that its own focus handling does not undo this.
  Render();
  // FocusedField may be None, for which Edit returns null and the focus stays where it is.
  if (QLineEdit* edit = Edit(form_.FocusedField())) {
    edit->setFocus(Qt::OtherFocusReason);
    // Selecting the whole text lets the operator type over the rejected value at once.
    edit->selectAll();
  }
}

}  // namespace kesh
