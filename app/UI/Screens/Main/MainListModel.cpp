/*
 * Holds the rows of the gateway list for Qt and turns a drag of a pinned row into a move. A drag
 * starts in mimeData, which writes the row as text; while it hovers and when it lands,
 * MainListDropRules reads that text back against the current rows and yields a move or nothing. An
 * accepted drop changes the rows at once and then queues the gateway's reorder callback. Pointers
 * from row() go stale once the rows are replaced or moved.
 */
#include "UI/Screens/Main/MainListModel.h"

#include "UI/Screens/Main/Logic/MainListDropRules.h"

#include <QMimeData>

namespace velmora {

void MainListModel::setItems(std::vector<MainListRow> items) {
    beginResetModel();
    items_ = std::move(items);
    endResetModel();
}

const MainListRow* MainListModel::row(int index) const {
    // An invalid QModelIndex has row -1, so data and flags can pass any index here and just test
    // for null.
    if (index < 0 || index >= static_cast<int>(items_.size())) return nullptr;
    return &items_[static_cast<size_t>(index)];
}

int MainListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant MainListModel::data(const QModelIndex& index, int role) const {
    const auto* item = row(index.row());
    if (!item) return {};
    if (role == Qt::AccessibleTextRole || role == Qt::DisplayRole) {
        if (item->gateway) return QString::fromStdString(item->gateway->serverBundle.name.value_or(""));
        return QString::fromStdString(item->title);
    }
    return {};
}

Qt::ItemFlags MainListModel::flags(const QModelIndex& index) const {
    const auto* item = row(index.row());
    // The invalid index stands for the list itself. It alone accepts drops, which steers them
    // between rows and not onto one.
    if (!item) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    if (item->kind == MainListRow::Kind::pinnedShared) flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList MainListModel::mimeTypes() const { return {QString::fromLatin1(MainListDropRules::pasteboardType)}; }

QMimeData* MainListModel::mimeData(const QModelIndexList& indexes) const {
    // With a null result Qt starts no drag. Otherwise the caller takes ownership of the data.
    if (indexes.isEmpty()) return nullptr;
    auto text = MainListDropRules::pasteboardText(items_, indexes.front().row());
    if (!text) return nullptr;
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(MainListDropRules::pasteboardType), QByteArray::fromStdString(*text));
    return data;
}

namespace {

std::optional<std::string> droppedText(const QMimeData* data) {
    const QString type = QString::fromLatin1(MainListDropRules::pasteboardType);
    // Drags from elsewhere lack this format and give no text.
    if (!data || !data->hasFormat(type)) return std::nullopt;
    return data->data(type).toStdString();
}

} // namespace

bool MainListModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                    const QModelIndex& parent) const {
    // A drop onto a row (parent valid, no row) is refused; between rows it is a move.
    const bool between = !parent.isValid() && row >= 0;
    if (!MainListDropRules::validateDrop(between)) return false;
    return MainListDropRules::acceptDrop(items_, droppedText(data), row).has_value();
}

bool MainListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                 const QModelIndex& parent) {
    if (!canDropMimeData(data, action, row, column, parent)) return false;
    // Worked out again because canDropMimeData reports only whether a move exists, not which one.
    auto move = MainListDropRules::acceptDrop(items_, droppedText(data), row);
    if (!move) return false;
    // Taken before the rows shift, after which originRow holds another row.
    auto gateway = items_[static_cast<size_t>(move->originRow)].gateway;
    // Qt counts the destination before the move; our rule counts it after.
    int qtDestination = move->destinationRow > move->originRow ? move->destinationRow + 1 : move->destinationRow;
    // Qt forbids beginMoveRows onto the row's own place. Moving row 2 to final row 4 gives Qt 5;
    // moving row 4 up to 2 stays 2.
    if (qtDestination != move->originRow && qtDestination != move->originRow + 1) {
        beginMoveRows(QModelIndex(), move->originRow, move->originRow, QModelIndex(), qtDestination);
        auto moved = std::move(items_[static_cast<size_t>(move->originRow)]);
        // Erasing first makes destinationRow the final position: A B C D with origin 0 and
        // destination 2 becomes B C D, then B C A D.
        items_.erase(items_.begin() + move->originRow);
        items_.insert(items_.begin() + move->destinationRow, std::move(moved));
        endMoveRows();
    }
    // Uses the rule's indexes, not the list rows. With this as context, the queued call is dropped
    // if the model is destroyed first.
    if (gateway && gateway->onReorder) {
        // After the view has finished its drop: the save reloads (and resets) this model.
        QMetaObject::invokeMethod(
            this,
            [gateway, origin = move->originIndex, destination = move->destinationIndex] {
                gateway->onReorder(gateway->serverBundle.identifier, origin, destination);
            },
            Qt::QueuedConnection);
    }
    return true;
}

} // namespace velmora
