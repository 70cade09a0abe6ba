#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace openvpnhelper {

// Joins the bytes of a line-based stream into whole lines: a line cut by the end of
// one read is completed by the next. Lines end at LF, CR or CR LF (also when the CR
// and the LF come in different reads). An unfinished line longer than the limit is
// given out as it stands, so a peer cannot make the buffer grow without end.
class ManagementLineBuffer {
public:
    explicit ManagementLineBuffer(std::size_t maxLineLength = 64 * 1024) : maxLineLength_(maxLineLength) {}

    std::vector<std::string> append(std::string_view bytes);
    // What is left when the stream ends (the last line may have no line end).
    std::vector<std::string> finish();

private:
    std::size_t maxLineLength_;
    std::string partial_;
    bool lastWasCarriageReturn_ = false;
};

} // namespace openvpnhelper
