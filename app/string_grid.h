// An owner-drawn grid in the manner of a string grid: one fixed header row,
// whole-row selection, rows counted with the header (at least 2), texts and
// colours asked of the owner cell by cell as they are painted.
#pragma once
#include <QHeaderView>
#include <QTableView>
#include <functional>
#include <vector>

class TGridModel;

class TStringGrid : public QTableView {
  Q_OBJECT

 public:
  explicit TStringGrid(QWidget* parent = nullptr);

  void SetColumns(const std::vector<int>& widths, const QStringList& headers);
  // Rows including the header row, as the grid counts them; at least 2.
  int RowCount() const { return rows_; }
  void SetRowCount(int rows);
  // The current data row, 1 .. RowCount() - 1.
  int Row() const;
  // Moves the current row without raising SelectCell.
  void SetRow(int row);

  // Text of data cell (col, row); row is 1-based. Exceptions are swallowed
  // when swallow_errors is set (the cell is then left empty).
  std::function<QString(int col, int row)> CellText;
  // Colour of a header text.
  std::function<QColor(int col)> HeaderColor;
  bool swallow_errors = false;

  // The text a cell shows now (what painting asks for).
  QString Cell(int col, int row) const;
  QColor HeaderTextColor(int col) const;
  QColor RowBackground(int row) const;
  void Repaint();

  // The column that takes the width the others leave (-1: none).
  void SetFillColumn(int col);
  // Columns whose every text is shown whole (short texts of a fixed form:
  // numbers, dates); the others elide what does not fit.
  void SetWholeTextColumns(const std::vector<int>& cols);

  // Sizes the columns to the grid's font: each the width SetColumns gave it,
  // scaled from the font those widths were set for, and never narrower than
  // its bold header; a whole-text column also fits its widest cell; the fill
  // column takes what is left. Rows and header follow the font's height. A
  // column the operator has resized keeps that width for the session. Looks
  // at no more than max_rows data rows.
  void FitColumns(int max_rows = 2000);
  // The width each column needs for its texts now.
  int TextWidthNeeded(int col, int max_rows = 2000) const;
  // The width of a column before filling: its given width in this font,
  // never narrower than its header.
  int ScaledWidth(int col) const;
  // How much wider this font sets text than the one the given widths were for.
  double FontScale() const;
  bool SizedByOperator(int col) const;
  // Sum of the column widths with the frame and the vertical scroll bar.
  int FullWidth() const;
  // Sum of the widths before filling, with the frame and the scroll bar: the
  // width at which every column has its scaled width.
  int PreferredWidth() const;
  // A cell's text does not fit its column and is drawn cut with an ellipsis
  // (its tool tip then shows it whole). Row 0 is the header.
  bool Elided(int col, int row) const;

 signals:
  // The operator moved to another row.
  void SelectCell(int row);

 private:
  TGridModel* model_;
  int rows_ = 2;
  bool quiet_ = false;
  std::vector<int> base_widths_;
  std::vector<bool> operator_sized_;
  std::vector<bool> whole_text_;
  int fill_col_ = -1;
  bool fitting_ = false;
  // Gives the fill column what the others leave of the viewport.
  void Fill();

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};
