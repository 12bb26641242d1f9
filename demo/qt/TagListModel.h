// The controller's tag list as a table model for the Qt list view. The rows
// live in TForm1; this shows them and tells the view what changed, as the
// controller reports it through its FormView.
#pragma once

#include <QAbstractTableModel>

#include <cstddef>
#include <vector>

namespace tagscope {

class TForm1;

class TagListModel : public QAbstractTableModel {
  Q_OBJECT

public:
  explicit TagListModel(QObject *parent = nullptr);

  // The window whose rows to show; no rows until then.
  void Attach(const TForm1 *form) { form_ = form; }

  // Rows were appended, or all removed when rows is 0.
  void RowCountChanged(std::size_t rows);
  void RowsChanged(std::size_t first, std::size_t last);
  // Old row i is now row newRowOf[i]; the selected row stays selected.
  void RowsMoved(const std::vector<std::size_t> &newRowOf);

  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
  const TForm1 *form_ = nullptr;
  // The rows the view has been told of: the controller's list changes
  // first and reports after, so the view never sees a row it was not told of.
  int shown_ = 0;
};

} // namespace tagscope
