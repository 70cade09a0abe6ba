#pragma once

#include "Common/Views/Picker/ListPickerView.h"

#include <QPointer>
#include <QWidget>
#include <functional>

namespace velmora {

// The floating, frameless tool window that holds a list picker. It opens 8 points under
// its anchor with the keyboard in the search field, and closes when an item is chosen,
// on Escape, and as soon as it stops being the active window. Its dismissal handler may
// run twice for one closing (choice, then deactivation); owners make it harmless.
class ListPickerPanel : public QWidget {
public:
    ListPickerPanel(std::shared_ptr<const SearchEngine> engine, int width, QWidget* parent = nullptr);

    ListPickerView* pickerView() const { return pickerView_; }
    std::function<void()> onDismissHandler;

    void present(const std::vector<ListPickerItemPtr>& items, QWidget* anchor,
                 std::function<void(const ListPickerItemPtr&)> onSelect, std::function<void()> onDismiss);

    // The same with the items' own type.
    template <typename T>
    void present(const std::vector<std::shared_ptr<T>>& items, QWidget* anchor,
                 std::function<void(const std::shared_ptr<T>&)> onSelect, std::function<void()> onDismiss) {
        std::vector<ListPickerItemPtr> list(items.begin(), items.end());
        present(list, anchor,
                [onSelect = std::move(onSelect)](const ListPickerItemPtr& item) {
                    if (auto typed = std::dynamic_pointer_cast<T>(std::const_pointer_cast<ListPickerItem>(item))) {
                        if (onSelect) {
                            onSelect(typed);
                        }
                    }
                },
                std::move(onDismiss));
    }

    void dismiss();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    ListPickerView* pickerView_;
};

} // namespace velmora
