#include "gui/FilesDialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <functional>

namespace kesh {
namespace {

// The window's client area and font.
constexpr int kClientWidth = 950;
constexpr int kClientHeight = 618;
constexpr int kFontPixelSize = 12;
// The panel below the grid, with the check box and the save button.
constexpr int kPakPanelHeight = 41;
constexpr int kPakPanelMargin = 8;
constexpr int kButtonSaveWidth = 75;

constexpr int kFixedRows = 1;  // the logic's first row is the grid's header
// Where a cell's text starts, from the cell's top left corner.
constexpr int kCellTextLeft = 2;
constexpr int kCellTextTop = 3;

QString Q(const char* text) { return QString::fromUtf8(text); }
QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The grid's in-place editor reports every keystroke, not only the committed text: the save
// button must be enabled while the operator is still typing, or a click on it would find it
// disabled before the edit has been committed.
class TLiveEditDelegate : public QStyledItemDelegate {
 public:
  using TOnEdit = std::function<void(int row, int col, const QString& text)>;

  TLiveEditDelegate(TOnEdit onEdit, QObject* parent) : QStyledItemDelegate(parent), onEdit_(std::move(onEdit)) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
      const int row = index.row();
      const int col = index.column();
      TOnEdit onEdit = onEdit_;
      QObject::connect(line, &QLineEdit::textEdited, line,
                       [onEdit, row, col](const QString& text) { onEdit(row, col, text); });
    }
    editor_ = editor;
    return editor;
  }

  // Every cell is drawn alike, selected or not: its background fill, its text in the row's status
  // colour. The style's selection fill would hide that colour, so a selected cell shows a focus
  // frame instead.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem cell(option);
    initStyleOption(&cell, index);
    painter->save();
    const QVariant background = index.data(Qt::BackgroundRole);
    painter->fillRect(cell.rect, background.canConvert<QBrush>() ? background.value<QBrush>() : cell.palette.window());
    const QVariant foreground = index.data(Qt::ForegroundRole);
    painter->setPen(foreground.canConvert<QBrush>() ? foreground.value<QBrush>().color() : cell.palette.color(QPalette::Text));
    painter->setFont(cell.font);
    painter->drawText(cell.rect.adjusted(kCellTextLeft, kCellTextTop, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      cell.text);
    if (cell.state & QStyle::State_Selected) {
      QStyleOptionFocusRect focus;
      focus.QStyleOption::operator=(cell);
      focus.backgroundColor = cell.palette.color(QPalette::Window);
      const QStyle* style = cell.widget != nullptr ? cell.widget->style() : QApplication::style();
      style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, cell.widget);
    }
    painter->restore();
  }

  // Ends an edit still open (a save that did not take the focus from it): its text goes into the
  // cell before the grid is filled again, so a late commit cannot bring back an old text.
  void CommitOpenEditor() {
    if (editor_.isNull()) return;
    QWidget* editor = editor_.data();
    editor_.clear();
    emit commitData(editor);
    emit closeEditor(editor, QAbstractItemDelegate::NoHint);
  }

 private:
  TOnEdit onEdit_;
  mutable QPointer<QWidget> editor_;
};

QColor TFilesDialog::StatusColour(TPakStatusColour colour) {
  switch (colour) {
    case TPakStatusColour::Blue: return QColor(Qt::blue);
    case TPakStatusColour::Red: return QColor(Qt::red);
    case TPakStatusColour::Black: break;
  }
  return QColor(Qt::black);
}

TFilesDialog::TFilesDialog(TFrmFilesDlg& form, QWidget* parent) : QDialog(parent), form_(form) {
  setWindowTitle(Q(kFilesDlgCaption));
  QFont font(QStringLiteral("SimSun"));
  font.setPixelSize(kFontPixelSize);
  setFont(font);
  resize(kClientWidth, kClientHeight);

  PageControl = new QTabWidget(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(PageControl);
  // In the page control's order.
  MemoWzl = AddMemoPage(fpWzl);
  PageControl->addTab(BuildPakPage(), Q(FilesDlgPageCaption(fpPak)));
  MemoMap = AddMemoPage(fpMap);
  MemoWav = AddMemoPage(fpWav);
  MemoFile = AddMemoPage(fpOther);
  connect(PageControl, &QTabWidget::currentChanged, this, [this](int page) { form_.SetActivePageIndex(page); });
}

QPlainTextEdit* TFilesDialog::AddMemoPage(int pageIndex) {
  auto* memo = new QPlainTextEdit(PageControl);
  memo->setReadOnly(true);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  PageControl->addTab(memo, Q(FilesDlgPageCaption(pageIndex)));
  return memo;
}

QWidget* TFilesDialog::BuildPakPage() {
  auto* page = new QWidget(PageControl);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  StringGridPak = new QTableWidget(0, kPakGridColumnCount, page);
  StringGridPak->setToolTip(Q(kStringGridPakHint));
  StringGridPak->setShowGrid(true);
  StringGridPak->setSelectionMode(QAbstractItemView::ExtendedSelection);
  StringGridPak->setSelectionBehavior(QAbstractItemView::SelectItems);
  StringGridPak->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                 QAbstractItemView::AnyKeyPressed);
  StringGridPak->verticalHeader()->hide();  // no fixed column
  StringGridPak->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  StringGridPak->verticalHeader()->setMinimumSectionSize(kPakGridRowHeight);
  StringGridPak->verticalHeader()->setDefaultSectionSize(kPakGridRowHeight);
  StringGridPak->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  StringGridPak->horizontalHeader()->setFixedHeight(kPakGridRowHeight);
  for (int col = 0; col < kPakGridColumnCount; ++col) {
    StringGridPak->setColumnWidth(col, kPakGridColumnWidths[static_cast<size_t>(col)]);
  }
  delegate_ = new TLiveEditDelegate([this](int row, int col, const QString& text) { CellEdited(row, col, text); },
                                    StringGridPak);
  StringGridPak->setItemDelegate(delegate_);
  // The committed text too: an edit that ends without a keystroke (a paste, an undo) still counts.
  connect(StringGridPak, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    CellEdited(item->row(), item->column(), item->text());
    RenderGrid();
  });
  layout->addWidget(StringGridPak);

  auto* panel = new QWidget(page);
  panel->setFixedHeight(kPakPanelHeight);
  auto* panelLayout = new QHBoxLayout(panel);
  panelLayout->setContentsMargins(kPakPanelMargin, 0, kPakPanelMargin, 0);
  CheckBoxShowSetPakPassword = new QCheckBox(Q(kShowSetPakPasswordCaption), panel);
  ButtonSave = new QPushButton(Q(kButtonSaveCaption), panel);
  ButtonSave->setFixedWidth(kButtonSaveWidth);
  panelLayout->addWidget(CheckBoxShowSetPakPassword);
  panelLayout->addStretch();
  panelLayout->addWidget(ButtonSave);
  layout->addWidget(panel);

  // clicked, not toggled: only the operator's clicks reach the logic, never the rendering.
  connect(CheckBoxShowSetPakPassword, &QCheckBox::clicked, this, [this](bool checked) {
    form_.SetCheckBoxShowSetPakPassword(checked);
    Render();
  });
  connect(ButtonSave, &QPushButton::clicked, this, [this] {
    delegate_->CommitOpenEditor();
    form_.ButtonSaveClick();
    Render();
  });
  return page;
}

void TFilesDialog::Open(int activePageIndex) {
  form_.Open(activePageIndex);
  RenderMemos();
  Render();
}

void TFilesDialog::RenderMemos() {
  const std::pair<QPlainTextEdit*, const std::vector<std::string>*> memos[] = {
      {MemoWzl, &form_.MemoWzl()}, {MemoMap, &form_.MemoMap()}, {MemoWav, &form_.MemoWav()}, {MemoFile, &form_.MemoFile()}};
  for (const auto& [memo, lines] : memos) {
    QStringList text;
    text.reserve(static_cast<qsizetype>(lines->size()));
    for (const std::string& line : *lines) text.push_back(Q(line));
    memo->setPlainText(text.join(QLatin1Char('\n')));
  }
}

void TFilesDialog::Render() {
  {
    const QSignalBlocker blocker(PageControl);
    PageControl->setCurrentIndex(form_.ActivePageIndex());
  }
  CheckBoxShowSetPakPassword->setVisible(form_.CheckBoxVisible());
  CheckBoxShowSetPakPassword->setChecked(form_.CheckBoxShowSetPakPassword());
  ButtonSave->setEnabled(form_.ButtonSaveEnabled());
  RenderGrid();
}

void TFilesDialog::RenderGrid() {
  // Filling the cells must not come back as the operator's edits.
  const QSignalBlocker blocker(StringGridPak);
  const std::vector<TFrmFilesDlg::TGridRow>& cells = form_.Cells();
  if (cells.empty()) return;  // not opened yet

  QStringList header;
  for (const std::string& caption : cells.front()) header.push_back(Q(caption));
  StringGridPak->setHorizontalHeaderLabels(header);

  const QBrush background = palette().brush(QPalette::Window);
  StringGridPak->setRowCount(form_.RowCount() - kFixedRows);
  for (int row = kFixedRows; row < form_.RowCount(); ++row) {
    // A whole row takes the colour of its status, as the status reads now.
    const QBrush foreground(StatusColour(form_.RowColour(row)));
    for (int col = 0; col < kPakGridColumnCount; ++col) {
      QTableWidgetItem* item = StringGridPak->item(row - kFixedRows, col);
      if (item == nullptr) {
        item = new QTableWidgetItem;
        StringGridPak->setItem(row - kFixedRows, col, item);
      }
      const QString text = Q(form_.Cell(col, row));
      if (item->text() != text) item->setText(text);
      // Only the password is the operator's to type; the number, the archive's name and its
      // status come from the list and the archive.
      Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
      if (col == pgcPassword) flags |= Qt::ItemIsEditable;
      item->setFlags(flags);
      item->setForeground(foreground);
      item->setBackground(background);
    }
  }
}

void TFilesDialog::CellEdited(int tableRow, int col, const QString& text) {
  form_.StringGridPakSetEditText(col, tableRow + kFixedRows, text.toStdString());
  ButtonSave->setEnabled(form_.ButtonSaveEnabled());
}

}  // namespace kesh
