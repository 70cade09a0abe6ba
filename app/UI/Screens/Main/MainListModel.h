#pragma once

#include "UI/Screens/Main/Logic/MainListRow.h"

#include <QAbstractListModel>

#include <vector>

namespace velmora {

// The list's rows for Qt's list view. Only pinned rows drag (their row number under
// "gateway.pin"); a drop between pinned rows moves the row on screen and calls the
// gateway's reorder action, whose save reloads the whole list.
class MainListModel : public QAbstractListModel {
public:
    explicit MainListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    void setItems(std::vector<MainListRow> items);
    const std::vector<MainListRow>& items() const { return items_; }
    const MainListRow* row(int index) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    // Copy only: the view must never remove the dragged row itself.
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

private:
    std::vector<MainListRow> items_;
};

} // namespace velmora
