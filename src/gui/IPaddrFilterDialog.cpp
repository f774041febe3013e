#include "gui/IPaddrFilterDialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QSignalBlocker>

namespace kesh {
namespace {

// The window's client area and font.
constexpr int kClientWidth = 428;
constexpr int kClientHeight = 335;
constexpr int kFontPixelSize = 12;
// Where the window opens: this far below its owner's top, at its owner's left edge.
constexpr int kBelowOwnerTop = 20;

// Group "当前连接" on the left, group "过滤列表" with its two list boxes on the right.
constexpr QRect kActiveGroup(8, 6, 140, 290);
constexpr QRect kFilterGroup(156, 6, 264, 290);
constexpr int kLabelTop = 18;
constexpr int kLabelHeight = 16;
constexpr int kListTop = 36;
constexpr int kListWidth = 120;
constexpr int kListHeight = 244;
constexpr int kFirstColumnLeft = 8;
constexpr int kSecondColumnLeft = 136;
constexpr QRect kButtonOK(340, 302, 80, 25);

QString Q(const char* text) { return QString::fromUtf8(text); }

}  // namespace

TIPaddrFilterDialog::TIPaddrFilterDialog(TIPaddrFilterActions& actions, QWidget* parent)
    : QDialog(parent), actions_(actions) {
  // Fixed single border with the system menu and the minimize button only.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setWindowTitle(Q(kIPaddrFilterCaption));
  QFont font(QStringLiteral("SimSun"));
  font.setPixelSize(kFontPixelSize);
  setFont(font);
  setFixedSize(kClientWidth, kClientHeight);

  auto* active = new QGroupBox(Q(kGroupBoxActiveCaption), this);
  active->setGeometry(kActiveGroup);
  auto* label4 = new QLabel(Q(kActiveListLabel), active);
  label4->setGeometry(kFirstColumnLeft, kLabelTop, kListWidth, kLabelHeight);
  ListBoxActiveList = AddListBox(active, QRect(kFirstColumnLeft, kListTop, kListWidth, kListHeight), kActiveListHint,
                                 actions_.ListBoxActiveList);

  auto* filter = new QGroupBox(Q(kFilterGroupCaption), this);
  filter->setGeometry(kFilterGroup);
  auto* labelTempList = new QLabel(Q(kTempListLabel), filter);
  labelTempList->setGeometry(kFirstColumnLeft, kLabelTop, kListWidth, kLabelHeight);
  auto* label1 = new QLabel(Q(kBlockListLabel), filter);
  label1->setGeometry(kSecondColumnLeft, kLabelTop, kListWidth, kLabelHeight);
  ListBoxTempList = AddListBox(filter, QRect(kFirstColumnLeft, kListTop, kListWidth, kListHeight), kTempListHint,
                               actions_.ListBoxTempList);
  ListBoxBlockList = AddListBox(filter, QRect(kSecondColumnLeft, kListTop, kListWidth, kListHeight),
                                kBlockListHint, actions_.ListBoxBlockList);

  using M = TFilterMenuItem;
  ActiveListPopupMenu = AddPopupMenu(ListBoxActiveList, {M::APOPMENU_REFLIST, M::APOPMENU_SORT,
                                                         M::APOPMENU_ADDTEMPLIST, M::APOPMENU_BLOCKLIST,
                                                         M::APOPMENU_KICK});
  TempBlockListPopupMenu = AddPopupMenu(ListBoxTempList, {M::TPOPMENU_REFLIST, M::TPOPMENU_SORT, M::TPOPMENU_ADD,
                                                          M::TPOPMENU_BLOCKLIST, M::TPOPMENU_DELETE});
  BlockListPopupMenu = AddPopupMenu(ListBoxBlockList, {M::BPOPMENU_REFLIST, M::BPOPMENU_SORT, M::BPOPMENU_ADD,
                                                       M::BPOPMENU_ADDTEMPLIST, M::BPOPMENU_DELETE});

  ButtonOK = new QPushButton(Q(kButtonOKCaption), this);
  ButtonOK->setGeometry(kButtonOK);
  ButtonOK->setDefault(true);
  connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
}

QListWidget* TIPaddrFilterDialog::AddListBox(QWidget* group, const QRect& geometry, const char* hint,
                                             TFilterListBox& listBox) {
  auto* widget = new QListWidget(group);
  widget->setGeometry(geometry);
  widget->setToolTip(Q(hint));
  widget->setSelectionMode(QAbstractItemView::SingleSelection);
  // The logic keeps the order (letter case ignored); the widget shows it as it is.
  widget->setSortingEnabled(false);
  // The logic's item index is the selected row. The widget's current row is not: focus makes the
  // first row current without selecting it, and the menus must not act on a row nobody chose.
  connect(widget, &QListWidget::itemSelectionChanged, this, [widget, &listBox] {
    const QList<QListWidgetItem*> selected = widget->selectedItems();
    listBox.SetItemIndex(selected.empty() ? -1 : widget->row(selected.front()));
  });
  return widget;
}

QMenu* TIPaddrFilterDialog::AddPopupMenu(QListWidget* owner, std::initializer_list<TFilterMenuItem> items) {
  auto* menu = new QMenu(this);
  for (TFilterMenuItem item : items) {
    QAction* action = menu->addAction(Q(FilterMenuCaption(item)));
    connect(action, &QAction::triggered, this, [this, item] {
      // A command may ask the operator first; the service keeps running meanwhile.
      actions_.Execute(item);
      Render();
    });
    menuItems_[item] = action;
  }
  // The enabled states follow the list box as it is when the menu opens.
  connect(menu, &QMenu::aboutToShow, this, [this, items = std::vector<TFilterMenuItem>(items)] {
    for (TFilterMenuItem item : items) menuItems_.at(item)->setEnabled(actions_.MenuItemEnabled(item));
  });
  owner->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(owner, &QWidget::customContextMenuRequested, this,
          [owner, menu](const QPoint& at) { menu->popup(owner->viewport()->mapToGlobal(at)); });
  return menu;
}

void TIPaddrFilterDialog::Open() {
  if (QWidget* owner = parentWidget()) move(owner->frameGeometry().topLeft() + QPoint(0, kBelowOwnerTop));
  actions_.FormShow();
  Render();
}

void TIPaddrFilterDialog::Render() {
  RenderListBox(ListBoxActiveList, actions_.ListBoxActiveList);
  RenderListBox(ListBoxTempList, actions_.ListBoxTempList);
  RenderListBox(ListBoxBlockList, actions_.ListBoxBlockList);
}

void TIPaddrFilterDialog::RenderListBox(QListWidget* widget, const TFilterListBox& listBox) {
  // Rendering must not feed the selection back into the logic.
  const QSignalBlocker blocker(widget);
  bool same = widget->count() == listBox.Count();
  for (int i = 0; same && i < listBox.Count(); ++i) {
    same = widget->item(i)->text() == QString::fromStdString(listBox.Items(i).text);
  }
  if (!same) {
    widget->clear();
    for (int i = 0; i < listBox.Count(); ++i) widget->addItem(QString::fromStdString(listBox.Items(i).text));
  }
  if (listBox.HasSelection()) {
    widget->setCurrentRow(listBox.ItemIndex());
  } else {
    widget->setCurrentRow(-1);
    widget->clearSelection();
  }
}

}  // namespace kesh
