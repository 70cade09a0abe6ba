#include "Common/Views/Dropdown/DropdownView.h"

#include "Common/Views/Support/QtStyle.h"

#include <QIcon>
#include <QPixmap>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace velmora {

DropdownView::DropdownView(QWidget* parent) : QWidget(parent), titleLabel_(new QLabel), dropdownButton_(new QComboBox) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setFont(QtStyle::font(Font::system(13)));
    layout->addWidget(titleLabel_);
    layout->addWidget(dropdownButton_);
    connect(dropdownButton_, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || static_cast<size_t>(index) >= entries_.size()) {
            return;
        }
        const auto& entry = entries_[static_cast<size_t>(index)];
        if (entry.kind == DropdownMenuEntry::Kind::item && onDropdownValueChange) {
            onDropdownValueChange(entry.item);
        }
    });
}

void DropdownView::setItems(const std::vector<DropdownSection>& sections) {
    auto* model = qobject_cast<QStandardItemModel*>(dropdownButton_->model());
    for (auto& entry : DropdownMenuModel::entries(sections)) {
        switch (entry.kind) {
        case DropdownMenuEntry::Kind::separator:
            dropdownButton_->insertSeparator(dropdownButton_->count());
            break;
        case DropdownMenuEntry::Kind::header:
            dropdownButton_->addItem(QString::fromStdString(entry.title), 0);
            if (model) {
                // Headers stay disabled.
                model->item(dropdownButton_->count() - 1)->setEnabled(false);
            }
            break;
        case DropdownMenuEntry::Kind::item: {
            QIcon icon;
            if (const auto* pixmap = std::any_cast<QPixmap>(&entry.item.image)) {
                icon = QIcon(*pixmap);
            }
            dropdownButton_->addItem(icon, QString::fromStdString(entry.title), QVariant::fromValue<qint64>(entry.tag));
            break;
        }
        }
        entries_.push_back(std::move(entry));
    }
}

void DropdownView::selectItem(int64_t identifier) {
    if (auto index = DropdownMenuModel::indexOfTag(entries_, identifier)) {
        dropdownButton_->setCurrentIndex(static_cast<int>(*index));
    }
}

} // namespace velmora
