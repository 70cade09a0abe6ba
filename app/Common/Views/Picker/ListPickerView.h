#pragma once

#include "Common/Logic/ListPickerModel.h"
#include "Common/Views/Picker/ListTableView.h"
#include "Common/Views/TextInput/TextField.h"

#include <QLabel>
#include <QWidget>

namespace velmora {

// A search field with the spotlight image above a list of at most four visible rows of
// 32 points; typing filters through the search engine, down arrow moves to the list,
// Return or a click chooses.
class ListPickerView : public QWidget {
public:
    explicit ListPickerView(std::shared_ptr<const SearchEngine> engine, QWidget* parent = nullptr);
    ~ListPickerView() override;

    ListPickerModel& model() { return model_; }
    TextField* textField() const { return textField_; }
    ListTableView* tableView() const { return tableView_; }
    QLabel* spotlightImageView() const { return spotlightImageView_; }
    bool isFocused() const { return isFocused_; }
    void setFocused(bool focused);

    // Chooses row i (a click, or Return on the list).
    void select(int row);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void reload();

    ListPickerModel model_;
    TextField* textField_;
    QLabel* spotlightImageView_;
    QWidget* separator_;
    ListTableView* tableView_;
    bool isFocused_ = false;
};

} // namespace velmora
