// The settings window's Qt view ("基本设置"): eight edits in three groups, the client folder's
// browse button and OK. It renders the fields of TfrmGeneralConfig, writes every typed text back
// into it, forwards the clicks and moves the keyboard focus where a failed check points.
// Borrows the logic object, which outlives the dialog and holds the fields, the settings and the
// operator dialogs. Created by the main window's "基本设置(&G)" command (gui/Windows.cpp).
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include "admin/GeneralConfig.h"

namespace kesh {

class TGeneralConfigDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TGeneralConfigDialog(TfrmGeneralConfig& form, QWidget* parent = nullptr);

  // Fills the logic's fields from the settings and shows them; the caller then runs exec().
  void Open();
  // Pulls the logic's field texts into the edits (an edit that already reads its text keeps
  // its cursor).
  void Render();

  // The edit of a field; null for TGeneralConfigField::None.
  QLineEdit* Edit(TGeneralConfigField field) const;

  // The widgets by their roles, for the program and for tests.
  QLineEdit* EditKeshPath = nullptr;
  QPushButton* EditKeshPathButton = nullptr;
  QLineEdit* EditGateIPaddr = nullptr;
  QLineEdit* EditGatePort = nullptr;
  QLineEdit* EditServerIPaddr = nullptr;
  QLineEdit* EditServerPort = nullptr;
  QLineEdit* EditServerHost = nullptr;
  QLineEdit* EditResourcesDir = nullptr;
  QLineEdit* EditPassWord = nullptr;
  QPushButton* ButtonOK = nullptr;

 private:
  void BuildBasicGroup();
  void BuildResourcesGroups();
  // The operator typed into a field: the logic holds the text from now on.
  void FieldEdited(TGeneralConfigField field, const QString& text);
  void ButtonOKClick();

  TfrmGeneralConfig& form_;
};

}  // namespace kesh
