#pragma once

namespace velmora {

class CodeInput;

// What a code input reports to its screen.
class CodeInputDelegate {
public:
    virtual ~CodeInputDelegate() = default;
    virtual void codeInputDidBeginEditing(CodeInput& input) = 0;
    virtual void codeInputDidChange(CodeInput& input) = 0;
    virtual void codeInputDidEndEditing(CodeInput& input) = 0;
    // Return, or the last cell filled with auto-return on.
    virtual void codeInputDidPressReturn(CodeInput& input) = 0;
    // Typed or pasted text held no acceptable character.
    virtual void codeInputDidReceiveInvalidCharacter(CodeInput& input) = 0;
};

} // namespace velmora
