#pragma once

namespace velmora {

class TextInput;

// What a text input reports to its screen.
class TextInputDelegate {
public:
    virtual ~TextInputDelegate() = default;
    virtual void textInputDidBeginEditing(TextInput& input) = 0;
    // The user changed the text (never a change made in code).
    virtual void textInputDidChange(TextInput& input) = 0;
    virtual void textInputDidEndEditing(TextInput& input) = 0;
    virtual void textInputDidPressReturn(TextInput& input) = 0;
};

} // namespace velmora
