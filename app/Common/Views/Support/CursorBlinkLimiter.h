#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace velmora {

// A text cursor blinks only while the member is using the program: after a spell without
// keyboard or pointer input it stays lit, as desktop text fields do, so that an open window
// with a focused field does not wake the program (and Qt's drawing threads) twice a second
// for as long as it sits there. The next key press or click brings the blinking back.
// One per application; it changes the application-wide cursor flash time.
class CursorBlinkLimiter : public QObject {
public:
    static constexpr std::chrono::milliseconds defaultQuietSpell{std::chrono::seconds(10)};

    explicit CursorBlinkLimiter(std::chrono::milliseconds quietSpell = defaultQuietSpell);
    ~CursorBlinkLimiter() override;

    bool isBlinking() const { return !stopped_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void stop();
    void resume();

    QTimer quiet_;
    bool stopped_ = false;
    // The desktop's flash time, brought back when input resumes.
    int flashTime_ = 0;
};

} // namespace velmora
