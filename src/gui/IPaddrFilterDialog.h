// The network filter window's Qt view ("网络安全过滤"): the current connections and the two block
// lists as list boxes, each with its popup menu, and OK. It renders TIPaddrFilterActions' list
// boxes (items and selection), tells it which item the operator selected, enables the menu items
// as it says each time a menu opens, and forwards the menu commands.
// Borrows the actions object, which outlives the dialog and reaches the filter, the listener and
// the operator dialogs. Created by the main window's "安全过滤(&S)" command (gui/Windows.cpp).
#pragma once

#include <QAction>
#include <QDialog>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <map>

#include "admin/IPaddrFilterWindow.h"

namespace kesh {

class TIPaddrFilterDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TIPaddrFilterDialog(TIPaddrFilterActions& actions, QWidget* parent = nullptr);

  // Places the window against its owner (top 20 pixels lower, same left edge), fills the list
  // boxes and shows them; the caller then runs exec().
  void Open();
  // Pulls the three list boxes' items and selections into the list widgets.
  void Render();

  // The menu item of a command (owned by its popup menu).
  QAction* MenuItem(TFilterMenuItem item) const { return menuItems_.at(item); }

  // The widgets by their roles, for the program and for tests.
  QListWidget* ListBoxActiveList = nullptr;
  QListWidget* ListBoxTempList = nullptr;
  QListWidget* ListBoxBlockList = nullptr;
  QMenu* ActiveListPopupMenu = nullptr;
  QMenu* TempBlockListPopupMenu = nullptr;
  QMenu* BlockListPopupMenu = nullptr;
  QPushButton* ButtonOK = nullptr;

 private:
  // A list box with its hint, its selection forwarded into `listBox`, and its popup menu.
  QListWidget* AddListBox(QWidget* group, const QRect& geometry, const char* hint, TFilterListBox& listBox);
  QMenu* AddPopupMenu(QListWidget* owner, std::initializer_list<TFilterMenuItem> items);
  static void RenderListBox(QListWidget* widget, const TFilterListBox& listBox);

  TIPaddrFilterActions& actions_;
  std::map<TFilterMenuItem, QAction*> menuItems_;
};

}  // namespace kesh
