/*
 * Implements the operator dialogs with Qt's static modal dialogs, each opened over parent_, which
 * SetParent can change between calls. Button sets map to Qt standard buttons, and the pressed
 * button maps back to a TDialogResult; a cancelled input box or folder chooser yields
 * std::nullopt.
 */
#include "gui/QtDialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace kesh {

TDialogResult TQtDialogs::MessageBox(const std::string& text, const std::string& title, TDialogButtons buttons) {
  QString qtext = QString::fromStdString(text);
  QString qtitle = QString::fromStdString(title);
  switch (buttons) {
    case TDialogButtons::Ok:
      // Only the Ok box varies by title: kErrorTitle gets the critical icon, any other title the
      // information icon, and the result is Ok however the box is closed.
      if (title == kErrorTitle) {
        QMessageBox::critical(parent_, qtitle, qtext);
      } else {
        QMessageBox::information(parent_, qtitle, qtext);
      }
      return TDialogResult::Ok;
    case TDialogButtons::OkCancel:
      return QMessageBox::question(parent_, qtitle, qtext, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok
                 ? TDialogResult::Ok
                 : TDialogResult::Cancel;
    case TDialogButtons::YesNo:
      return QMessageBox::question(parent_, qtitle, qtext, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes
                 ? TDialogResult::Yes
                 : TDialogResult::No;
    // Yes and No map through; Cancel, Escape or closing the box give Cancel.
    case TDialogButtons::YesNoCancel: {
      auto answer = QMessageBox::question(parent_, qtitle, qtext,
                                          QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      if (answer == QMessageBox::Yes) return TDialogResult::Yes;
      if (answer == QMessageBox::No) return TDialogResult::No;
      return TDialogResult::Cancel;
    }
  }
  // Reached only for a value outside the four button sets.
  return TDialogResult::Cancel;
}

std::optional<std::string> TQtDialogs::InputBox(const std::string& caption, const std::string& prompt,
                                                const std::string& defaultValue) {
  bool ok = false;
  QString text = QInputDialog::getText(parent_, QString::fromStdString(caption), QString::fromStdString(prompt),
                                       QLineEdit::Normal, QString::fromStdString(defaultValue), &ok);
  // ok is false when the box is cancelled, so an accepted empty text returns an empty string, not
  // nullopt.
  if (!ok) return std::nullopt;
  return text.toStdString();
}

std::optional<std::string> TQtDialogs::ChooseFolder(const std::string& caption, const std::string& start) {
  QString folder = QFileDialog::getExistingDirectory(parent_, QString::fromStdString(caption),
                                                     QString::fromStdString(start));
  // Qt returns an empty path when the chooser is cancelled.
  if (folder.isEmpty()) return std::nullopt;
  return folder.toStdString();
}

}  // namespace kesh
