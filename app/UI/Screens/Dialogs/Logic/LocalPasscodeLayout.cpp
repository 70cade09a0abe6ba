/*
 * Works out where the passcode input and button stand, and the screen's height, from the heights
 * of the headlines and the error bubble.
 */
#include "UI/Screens/Dialogs/Logic/LocalPasscodeLayout.h"

#include <algorithm>

namespace velmora {

LocalPasscodeLayout::Frame LocalPasscodeLayout::frame(int headlinesHeight, int bubbleHeight) {
    // Where the input stands on the screen of the least height.
    const int plainInputTop = minimumHeight - bottomMargin - buttonHeight - stackSpacing - inputHeight;
    Frame frame;
    // The plain top is 248 - 24 - 28 - 32 - 32 = 132, so headlines taller than 132 - 42 - 20 = 70
    // push the input down.
    frame.inputTop = std::max(plainInputTop, headlinesTop + std::max(headlinesHeight, 0) + headlinesToInput);
    // A bubble of 40 needs 40 - 4 + 10 = 46 instead of 32: with the input at 132, the button goes
    // to 210 and the height to 262.
    const int bubbleRoom = bubbleHeight > 0 ? bubbleHeight - bubbleOverlap + bubbleToButton : 0;
    frame.buttonTop = frame.inputTop + inputHeight + std::max(stackSpacing, bubbleRoom);
    frame.height = std::max(minimumHeight, frame.buttonTop + buttonHeight + bottomMargin);
    return frame;
}

} // namespace velmora
