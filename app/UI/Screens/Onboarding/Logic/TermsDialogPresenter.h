#pragma once

#include <functional>

namespace velmora {

// What the terms dialog's controls do.
struct TermsDialogActions {
    std::function<void()> agree;
    std::function<void()> disagree;
    std::function<void()> openTerms;  // a click on the subtitle
    std::function<void()> closed;     // the dialog window's close button
};

// Shows the terms-of-service dialog (420 x 206) application-modally; the call returns when
// the modal run is stopped. endTermsDialog stops it and takes the dialog away.
class TermsDialogPresenter {
public:
    virtual ~TermsDialogPresenter() = default;
    virtual void runTermsDialog(TermsDialogActions actions) = 0;
    virtual void endTermsDialog() = 0;
};

} // namespace velmora
