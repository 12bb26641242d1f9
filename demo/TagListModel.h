// The tag list as a table model for the Qt window's list view: the rows are
// the toolkit-free TagList's; this tells the view what changed.
#pragma once

#include "form/TagList.h"

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <functional>
#include <string_view>

namespace tagscope {

class TagListModel : public QAbstractTableModel {
  Q_OBJECT

public:
  explicit TagListModel(QObject *parent = nullptr);

  void AddTagRead(std::int32_t readerId, std::string_view raw, int uidFormat);
  // The raw text as Latin-1, one character per byte as the reader sent it.
  void AddTagRead(std::int32_t readerId, const QString &raw, int uidFormat);
  void Reformat(int f);
  void Sort(const std::function<bool(const TagRow &, const TagRow &)> &before);
  void Clear();

  std::size_t size() const { return list_.size(); }
  const TagRow &row(std::size_t i) const { return list_.row(i); }

  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
  TagList list_;
};

} // namespace tagscope
