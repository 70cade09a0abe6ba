/*
 * Shows a search field over a list and leaves filtering and sizes to the model. Search text goes
 * to model_.setSearchTerm(); when the model calls onReload, reload() rebuilds the rows from
 * filteredListItems() and resizes the list, this view and its window. Clicks and Return both end
 * in select(), which hands the row number to the model.
 */
#include "Common/Views/Picker/ListPickerView.h"

#include "Common/Logic/Palette.h"
#include "Common/Logic/ToolkitStyles.h"
#include "Common/Views/Picker/ListItemView.h"
#include "Common/Views/Support/ImageStore.h"
#include "Common/Views/Support/QtStyle.h"
#include "Common/Views/Support/ViewHelpers.h"
#include "Core/LocalizedString.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

namespace velmora {

ListPickerView::ListPickerView(std::shared_ptr<const SearchEngine> engine, QWidget* parent)
    : QWidget(parent), model_(std::move(engine)), textField_(new TextField), spotlightImageView_(new QLabel),
      separator_(ViewHelpers::makeColoredView(palette::listBackground)), tableView_(new ListTableView) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    // Above the list come 6 + 20 + 5 + 1 = 32 points of margin, field, gap and separator. reload()
    // takes the full height from the model's pickerHeight(), so check that when changing any of
    // these.
    column->setContentsMargins(0, 6, 0, 0);
    column->setSpacing(0);

    auto* stack = new QHBoxLayout;
    stack->setContentsMargins(10, 0, 10, 0);
    stack->setSpacing(10);
    textField_->setFixedHeight(20);
    textField_->setPlaceholderString(localizedString("search_field_placeholder"));
    stack->addWidget(textField_, 1);
    spotlightImageView_->setPixmap(ImageStore::pixmap(QStringLiteral("Spotlight")));
    spotlightImageView_->setFixedHeight(20);
    stack->addWidget(spotlightImageView_);
    column->addLayout(stack);
    column->addSpacing(5);
    separator_->setFixedHeight(1);
    column->addWidget(separator_);

    tableView_->setFrameShape(QFrame::NoFrame);
    tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Holds because reload() gives each row the same size hint.
    tableView_->setUniformItemSizes(true);
    tableView_->setAutoFillBackground(false);
    tableView_->viewport()->setAutoFillBackground(false);
    // The transparent background lets the rounded box from paintEvent() show behind the rows.
    tableView_->setStyleSheet(QStringLiteral(
        "QListWidget { background: transparent; border: none; outline: none; }"
        " QListWidget::item:selected { background-color: rgb(42, 133, 255); }"));
    tableView_->setFixedHeight(0);
    column->addWidget(tableView_);

    // Once the search field has the keyboard again, no row stays marked.
    textField_->onFocus = [this] {
        setFocused(true);
        tableView_->clearSelection();
        tableView_->setCurrentRow(-1);
    };
    textField_->onKey = [this](QKeyEvent* event) {
        if (event->key() != Qt::Key_Down) {
            return false;
        }
        // Down moves the keyboard to the list and marks its first row, which gives Return
        // something to choose; an empty list marks nothing.
        tableView_->setFocus(Qt::OtherFocusReason);
        if (tableView_->count() > 0) {
            tableView_->setCurrentRow(0);
        }
        return true;
    };
    connect(textField_, &QLineEdit::textChanged, this,
            [this](const QString& text) { model_.setSearchTerm(text.toStdString()); });
    connect(tableView_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { select(tableView_->row(item)); });
    tableView_->onReturnKey = [this] {
        auto selected = tableView_->selectedItems();
        if (!selected.isEmpty()) {
            select(tableView_->row(selected.front()));
        }
    };
    model_.onReload = [this] { reload(); };
    model_.onClearSearchField = [this] {
        // Blocked so that clearing the field does not send an empty search term back to the model
        // that asked for it.
        QSignalBlocker block(textField_);
        textField_->clear();
    };
}

ListPickerView::~ListPickerView() {
    // The child widgets are deleted after model_ is gone, so their handlers, which use this view,
    // are emptied first.
    textField_->onFocus = nullptr;
    textField_->onKey = nullptr;
    tableView_->onReturnKey = nullptr;
    model_.onReload = nullptr;
}

void ListPickerView::setFocused(bool focused) {
    isFocused_ = focused;
    update();
}

void ListPickerView::select(int row) {
    // QListWidget::row() gives -1 for an item it does not hold; cast to size_t, that would become
    // a huge index.
    if (row < 0) {
        return;
    }
    model_.select(static_cast<size_t>(row));
}

void ListPickerView::reload() {
    // Rows are rebuilt in the order of filteredListItems(), so a row's number, which select()
    // passes on, is also its item's place there.
    tableView_->clear();
    for (const auto& item : model_.filteredListItems()) {
        auto* row = new QListWidgetItem(tableView_);
        row->setSizeHint(QSize(200, static_cast<int>(ListPickerModel::rowHeight)));
        auto* view = new ListItemView;
        view->configure(item->title(), item->subtitle());
        tableView_->setItemWidget(row, view);
    }
    if (tableView_->count() > 0) {
        tableView_->scrollToTop();
    }
    tableView_->setFixedHeight(static_cast<int>(model_.listHeight()));
    // window() below is the top-level window, so a picker placed inside a larger window would fix
    // that window's height too.
    setFixedHeight(static_cast<int>(model_.pickerHeight()));
    // The panel grows and shrinks with the list.
    if (QWidget* panel = window(); panel && panel != this) {
        panel->setFixedHeight(static_cast<int>(model_.pickerHeight()));
    }
}

void ListPickerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The picker has no invalid state, hence the constant false; only focus changes its border.
    InputBorder line = InputBorder::forState(false, isFocused_);
    QRectF box = QRectF(rect()).adjusted(line.width / 2, line.width / 2, -line.width / 2, -line.width / 2);
    painter.setPen(QPen(QtStyle::color(line.color), line.width));
    painter.setBrush(QtStyle::color(palette::inputBackground));
    painter.drawRoundedRect(box, InputFrame::cornerRadius, InputFrame::cornerRadius);
}

} // namespace velmora
