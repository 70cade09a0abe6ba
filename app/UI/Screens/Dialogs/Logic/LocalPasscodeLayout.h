#pragma once

namespace velmora {

// Where the passcode screen's parts go. The screen is 500 x 248 with the input and the
// button stacked 32 apart, 24 above its bottom, and the headlines 42 below its top; it
// grows, and nothing moves up, when its texts need more room than that:
// - headlines taller than the room above the input (a subtitle of three lines) push the
//   input and the button down, so the last line keeps its distance from the input;
// - the error bubble hanging under the input (it can run to three lines) pushes the button
//   down while it shows, so it never covers the button.
class LocalPasscodeLayout {
public:
    static constexpr int width = 500;
    static constexpr int minimumHeight = 248;
    static constexpr int sideMargin = 40;
    static constexpr int headlinesTop = 42;
    static constexpr int bottomMargin = 24;
    static constexpr int inputWidth = 230;
    static constexpr int inputHeight = 32;
    static constexpr int buttonHeight = 28;
    static constexpr int stackSpacing = 32;
    // The least room between the headlines' last line and the input.
    static constexpr int headlinesToInput = 20;
    // How far the bubble reaches up over the input, and the least room under it.
    static constexpr int bubbleOverlap = 4;
    static constexpr int bubbleToButton = 10;

    struct Frame {
        int inputTop = 0;
        int buttonTop = 0;
        int height = 0;
        friend bool operator==(const Frame&, const Frame&) = default;
    };

    // headlinesHeight: the headlines at the screen's width less its margins; bubbleHeight:
    // the error bubble's, 0 while none shows.
    static Frame frame(int headlinesHeight, int bubbleHeight);
};

} // namespace velmora
