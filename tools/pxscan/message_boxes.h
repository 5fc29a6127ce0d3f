// Answers the message boxes a data source raises on this process's threads: an unattended
// TWAIN application (the scanning tool, the end-to-end tests) would otherwise wait forever
// for someone to press OK. Each box's text is handed to a callback (UTF-8), then the box is
// closed with OK.
#pragma once

#include <functional>
#include <string>

namespace pxscan {

class MessageBoxAnswerer {
public:
    explicit MessageBoxAnswerer(std::function<void(const std::string& caption, const std::string& text)> onBox);
    ~MessageBoxAnswerer();
    MessageBoxAnswerer(const MessageBoxAnswerer&) = delete;
    MessageBoxAnswerer& operator=(const MessageBoxAnswerer&) = delete;

private:
    struct State;
    State* state_;
};

}  // namespace pxscan
