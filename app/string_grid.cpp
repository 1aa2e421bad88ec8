/*
 * A table view that behaves like a classic string grid: the model stores no cells, only the header
 * texts and a data-row count, and every cell text, tooltip and colour is fetched through the
 * grid's callbacks as painting asks for it. Grid rows count the header as row 0, so model row r is
 * always grid row r + 1. SetColumns stores the given widths, FitColumns rescales them to the
 * current font, and Fill hands what is left of the viewport to one fill column. The quiet_ and
 * fitting_ flags mark changes made by code, so that SelectCell and the operator-sized marks follow
 * only the operator's own actions.
 */
#include "app/string_grid.h"

#include <QAbstractTableModel>
#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>

#include "app/wincolor.h"

// Model with no cell storage: data() calls back into the grid and shifts the row by one, because
// model row 0 is grid row 1.
class TGridModel : public QAbstractTableModel {
 public:
  explicit TGridModel(TStringGrid* grid) : QAbstractTableModel(grid), grid_(grid) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    // A flat table: any valid parent has no children.
    return parent.isValid() ? 0 : data_rows;
  }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(headers.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) return grid_->Cell(index.column(), index.row() + 1);
    // A tooltip is given only for a text that Elided reports as cut; a text that fits gets none.
    if (role == Qt::ToolTipRole && grid_->Elided(index.column(), index.row() + 1))
      return grid_->Cell(index.column(), index.row() + 1);
    return {};
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o != Qt::Horizontal || section < 0 || section >= headers.size()) return {};
    if (role == Qt::DisplayRole) return headers[section];
    // The header is grid row 0, which Elided measures in the bold header font.
    if (role == Qt::ToolTipRole && grid_->Elided(section, 0)) return headers[section];
    return {};
  }
  // Reported as an insertion or removal of just the rows that differ, not a reset: going from 5 to
  // 8 data rows inserts model rows 5 to 7, and going from 8 to 5 removes them.
  void SetDataRows(int n) {
    if (n > data_rows) {
      beginInsertRows(QModelIndex(), data_rows, n - 1);
      data_rows = n;
      endInsertRows();
    } else if (n < data_rows) {
      beginRemoveRows(QModelIndex(), n, data_rows - 1);
      data_rows = n;
      endRemoveRows();
    }
  }
  // New headers can change the column count, so the whole model is reset.
  void SetHeaders(const QStringList& h) {
    beginResetModel();
    headers = h;
    endResetModel();
  }

  QStringList headers;
  // One data row to start with, matching the grid's rows_ of 2 (header plus one).
  int data_rows = 1;

 private:
  TStringGrid* grid_;
};

namespace {

// Data cells: black text 2 pixels in from the corner, yellow behind the
// selected row, white elsewhere.
class TGridDelegate : public QStyledItemDelegate {
 public:
  explicit TGridDelegate(TStringGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}
  void paint(QPainter* p, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    p->save();
    // RowBackground takes a grid row, hence the + 1.
    p->fillRect(option.rect, grid_->RowBackground(index.row() + 1));
    p->setPen(WinColor(wincolor::kBlack));
    QFont f = option.font;
    f.setBold(false);
    p->setFont(f);
    // Text starts 2 pixels in from the top-left corner, and elision takes 2 more off the right, so
    // a 60-pixel column leaves 56 pixels of text; Elided's "width - 4" matches this.
    QRect r = option.rect.adjusted(2, 2, 0, 0);
    // What does not fit ends in an ellipsis, the whole text in the tool tip.
    const QString text = QFontMetrics(f).elidedText(index.data(Qt::DisplayRole).toString(),
                                                    Qt::ElideRight, r.width() - 2);
    p->drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    p->restore();
  }

 private:
  TStringGrid* grid_;
};

// The fixed header row: bold text on light blue.
class TGridHeader : public QHeaderView {
 public:
  explicit TGridHeader(TStringGrid* grid) : QHeaderView(Qt::Horizontal, grid), grid_(grid) {}

 protected:
  void paintSection(QPainter* p, const QRect& rect, int section) const override {
    p->save();
    p->fillRect(rect, WinColor(wincolor::kGridHeader));
    // The header paints its own background, so the grey right and bottom lines are what separate
    // its sections.
    p->setPen(QColor(0xA0, 0xA0, 0xA0));
    p->drawLine(rect.topRight(), rect.bottomRight());
    p->drawLine(rect.bottomLeft(), rect.bottomRight());
    QFont f = font();
    f.setBold(true);
    p->setFont(f);
    // The owner's HeaderColor for this column, black when none is set.
    p->setPen(grid_->HeaderTextColor(section));
    const QRect r = rect.adjusted(2, 2, 0, 0);
    const QString text = QFontMetrics(f).elidedText(
        model()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString(), Qt::ElideRight,
        r.width() - 2);
    p->drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    p->restore();
  }

 private:
  TStringGrid* grid_;
};

}  // namespace

TStringGrid::TStringGrid(QWidget* parent) : QTableView(parent), model_(new TGridModel(this)) {
  setHorizontalHeader(new TGridHeader(this));
  setModel(model_);
  setItemDelegate(new TGridDelegate(this));
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  verticalHeader()->hide();
  verticalHeader()->setMinimumSectionSize(18);
  verticalHeader()->setDefaultSectionSize(18);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setFixedHeight(20);
  setShowGrid(true);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  // selectionModel() exists only after setModel, so this connection has to come after it.
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) {
            // quiet_ hides moves made by SetRow, SetRowCount and SetColumns; the signal carries
            // the 1-based grid row.
            if (!quiet_ && current.isValid()) emit SelectCell(current.row() + 1);
          });
  // Only the operator's drags resize a section outside SetColumns and FitColumns.
  connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int col, int, int) {
    // fitting_ is set while code sets widths, so those resizes are not taken for drags; a column
    // beyond the widths SetColumns gave is ignored.
    if (fitting_ || col < 0 || col >= static_cast<int>(operator_sized_.size())) return;
    operator_sized_[static_cast<size_t>(col)] = true;
    // A drag changes what the fill column can take; if the dragged column is the fill column
    // itself, Fill now leaves it alone.
    Fill();
  });
  // With no columns yet SetRow returns at once; SetColumns calls it again once there are some.
  SetRow(1);
}

namespace {
// Text starts 2 pixels in; as much again after it keeps it off the border.
constexpr int kTextMargin = 2 + 6;
// The average width of a Latin letter in the font the given widths were set
// for (8-point sans serif on a 96-dpi screen).
constexpr double kGivenCharWidth = 6.0;
// The fill column never goes below this many average letters.
constexpr int kFillMinChars = 8;
}  // namespace

// Divides the mean advance of the 52 Latin letters by the 6-pixel mean the given widths assume: a
// font averaging 7.5 pixels gives 1.25. The result never goes below 1, so a smaller font never
// narrows the columns.
double TStringGrid::FontScale() const {
  static const QString kLetters =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  const double avg = QFontMetricsF(font()).horizontalAdvance(kLetters) / kLetters.size();
  return std::max(1.0, avg / kGivenCharWidth);
}

// Returns 0 for a column outside the widths SetColumns gave. For example, a given width of 100 at
// scale 1.25 becomes 125, but a bold header measuring 132 plus the 8-pixel margin makes it 140.
int TStringGrid::ScaledWidth(int col) const {
  if (col < 0 || col >= static_cast<int>(base_widths_.size())) return 0;
  QFont bold = horizontalHeader()->font();
  bold.setBold(true);
  const int header = QFontMetrics(bold).horizontalAdvance(
                         model_->headerData(col, Qt::Horizontal, Qt::DisplayRole).toString()) +
                     kTextMargin;
  const int scaled =
      static_cast<int>(std::lround(base_widths_[static_cast<size_t>(col)] * FontScale()));
  return std::max(scaled, header);
}

int TStringGrid::PreferredWidth() const {
  // The fill column counts at its scaled width rather than the width Fill stretched it to, so the
  // sum is the width at which no filling is needed.
  int w = 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
  for (int c = 0; c < model_->columnCount(); ++c)
    w += c == fill_col_ ? ScaledWidth(c) : columnWidth(c);
  return w;
}

bool TStringGrid::Elided(int col, int row) const {
  if (col < 0 || col >= model_->columnCount()) return false;
  // Room is the column less 4 pixels, the 2 the painters leave at each side.
  const int room = columnWidth(col) - 4;
  if (row == 0) {
    QFont bold = horizontalHeader()->font();
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(
               model_->headerData(col, Qt::Horizontal, Qt::DisplayRole).toString()) > room;
  }
  QFont plain = font();
  plain.setBold(false);
  // Data cells are measured in the plain, non-bold font, the way the delegate draws them.
  return QFontMetrics(plain).horizontalAdvance(Cell(col, row)) > room;
}

void TStringGrid::SetFillColumn(int col) {
  // A column of -1, or any index outside the columns, turns filling off, because Fill checks the
  // range.
  fill_col_ = col;
  Fill();
}

void TStringGrid::SetWholeTextColumns(const std::vector<int>& cols) {
  // Sized to the widths SetColumns gave, so this has to follow SetColumns, which also clears it;
  // indexes outside the columns are ignored.
  whole_text_.assign(base_widths_.size(), false);
  for (int c : cols)
    if (c >= 0 && c < static_cast<int>(whole_text_.size()))
      whole_text_[static_cast<size_t>(c)] = true;
}

void TStringGrid::Fill() {
  // No valid fill column, or one the operator has resized: the column keeps whatever width it has.
  if (fill_col_ < 0 || fill_col_ >= model_->columnCount() || SizedByOperator(fill_col_)) return;
  int others = 0;
  for (int c = 0; c < model_->columnCount(); ++c)
    if (c != fill_col_) others += columnWidth(c);
  QFont bold = horizontalHeader()->font();
  bold.setBold(true);
  // The fill column is never narrower than the wider of its bold header plus margin and eight
  // average characters of the plain font.
  const int least =
      std::max(QFontMetrics(bold).horizontalAdvance(
                   model_->headerData(fill_col_, Qt::Horizontal, Qt::DisplayRole).toString()) +
                   kTextMargin,
               kFillMinChars * QFontMetrics(font()).averageCharWidth());
  // For example, a 600-pixel viewport with 420 taken by the others gives 180; when the others take
  // more than the viewport, the least width applies and the horizontal scroll bar appears as
  // needed.
  const int want = std::max(least, viewport()->width() - others);
  if (columnWidth(fill_col_) == want) return;
  // The flag is saved and restored rather than cleared, because FitColumns calls Fill while it
  // already holds fitting_ set.
  const bool was = fitting_;
  fitting_ = true;
  setColumnWidth(fill_col_, want);
  fitting_ = was;
}

void TStringGrid::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  // The base class updates the viewport's width first, and Fill reads it.
  Fill();
}

int TStringGrid::TextWidthNeeded(int col, int max_rows) const {
  QFont bold = horizontalHeader()->font();
  bold.setBold(true);
  const QFontMetrics header(bold);
  int need = header.horizontalAdvance(
                 model_->headerData(col, Qt::Horizontal, Qt::DisplayRole).toString()) +
             kTextMargin;
  QFont plain = font();
  plain.setBold(false);
  const QFontMetrics cells(plain);
  // At most max_rows data rows are measured, each through the CellText callback, so the cost grows
  // with the rows looked at.
  const int rows = std::min(rows_ - 1, max_rows);
  for (int r = 1; r <= rows; ++r)
    need = std::max(need, cells.horizontalAdvance(Cell(col, r)) + kTextMargin);
  return need;
}

bool TStringGrid::SizedByOperator(int col) const {
  return col >= 0 && col < static_cast<int>(operator_sized_.size()) &&
         operator_sized_[static_cast<size_t>(col)];
}

void TStringGrid::FitColumns(int max_rows) {
  fitting_ = true;
  QFont bold = horizontalHeader()->font();
  bold.setBold(true);
  // Rows are at least 18 pixels high and the header at least 20. A 16-pixel line gives 20-pixel
  // rows and a 22-pixel header.
  const int line = std::max(QFontMetrics(font()).height(), QFontMetrics(bold).height());
  verticalHeader()->setMinimumSectionSize(std::max(18, line + 4));
  verticalHeader()->setDefaultSectionSize(std::max(18, line + 4));
  horizontalHeader()->setFixedHeight(std::max(20, line + 6));
  for (size_t c = 0; c < base_widths_.size(); ++c) {
    const int col = static_cast<int>(c);
    // operator_sized_ has the same length as base_widths_, since SetColumns assigns both. The fill
    // column is skipped because Fill sizes it last.
    if (operator_sized_[c] || col == fill_col_) continue;
    int want = ScaledWidth(col);
    if (c < whole_text_.size() && whole_text_[c])
      want = std::max(want, TextWidthNeeded(col, max_rows));
    // Only a changed width is set, so no needless sectionResized signal is raised.
    if (columnWidth(col) != want) setColumnWidth(col, want);
  }
  Fill();
  fitting_ = false;
}

int TStringGrid::FullWidth() const {
  int w = 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
  for (int c = 0; c < model_->columnCount(); ++c) w += columnWidth(c);
  return w;
}

void TStringGrid::changeEvent(QEvent* event) {
  QTableView::changeEvent(event);
  // Refitting waits until SetColumns has given widths; before that, a font change does nothing.
  if (event->type() == QEvent::FontChange && !base_widths_.empty()) FitColumns();
}

void TStringGrid::SetColumns(const std::vector<int>& widths, const QStringList& headers) {
  // Both flags cover the reset and the width changes, so neither raises SelectCell nor marks a
  // column as sized by the operator.
  quiet_ = true;
  fitting_ = true;
  model_->SetHeaders(headers);
  // Widths are set after the headers, because only the reset creates the columns they apply to.
  for (size_t i = 0; i < widths.size(); ++i) setColumnWidth(static_cast<int>(i), widths[i]);
  base_widths_ = widths;
  operator_sized_.assign(widths.size(), false);
  whole_text_.assign(widths.size(), false);
  fitting_ = false;
  quiet_ = false;
  // The model reset drops the current index; this puts the grid back on the first data row.
  SetRow(1);
}

void TStringGrid::SetRowCount(int rows) {
  // Never fewer than 2 rows: the header and one data row.
  if (rows < 2) rows = 2;
  int row = Row();
  quiet_ = true;
  rows_ = rows;
  model_->SetDataRows(rows - 1);
  quiet_ = false;
  // The current row is kept but clamped to the new last data row: row 7 with 5 rows becomes row 4.
  SetRow(row > rows - 1 ? rows - 1 : row);
}

int TStringGrid::Row() const {
  QModelIndex i = currentIndex();
  // With no current index, row 1 is reported.
  return i.isValid() ? i.row() + 1 : 1;
}

void TStringGrid::SetRow(int row) {
  if (row < 1) row = 1;
  if (row > rows_ - 1) row = rows_ - 1;
  // With no columns, index(row - 1, 0) would be invalid, so nothing is selected.
  if (model_->columnCount() == 0) return;
  quiet_ = true;
  QModelIndex i = model_->index(row - 1, 0);
  selectionModel()->setCurrentIndex(
      i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  quiet_ = false;
}

QString TStringGrid::Cell(int col, int row) const {
  // No callback gives an empty text; with swallow_errors set, any exception the callback throws
  // also gives an empty text.
  if (!CellText) return QString();
  if (!swallow_errors) return CellText(col, row);
  try {
    return CellText(col, row);
  } catch (...) {
    return QString();
  }
}

QColor TStringGrid::HeaderTextColor(int col) const {
  return HeaderColor ? HeaderColor(col) : WinColor(wincolor::kBlack);
}

QColor TStringGrid::RowBackground(int row) const {
  // The check is made cell by cell as painting asks, so every cell of the current row gets the
  // selected colour.
  return WinColor(row == Row() ? wincolor::kGridSelected : wincolor::kWhite);
}

void TStringGrid::Repaint() {
  // The view and its header both ask the callbacks for text only when they paint, so changed texts
  // show only after both viewports are updated.
  viewport()->update();
  horizontalHeader()->viewport()->update();
}
