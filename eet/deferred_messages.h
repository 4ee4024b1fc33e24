#pragma once
#include "core/user_dialogs.h"

#include <string>
#include <vector>

namespace nobrel::eet {

/// Message boxes asked for by a worker thread. The thread never shows a box itself: the
/// thread that waited for it (the main thread) shows them afterwards, in the same order.
class DeferredMessages {
public:
    /// One message box with an OK button.
    struct Box {
        std::string caption;
        std::string text;
        bool operator==(const Box&) const = default;
    };

    /// Asks for a box; called on the worker thread.
    void add(std::string caption, std::string text) { boxes_.push_back({std::move(caption), std::move(text)}); }
    /// The boxes asked for, in order.
    const std::vector<Box>& boxes() const { return boxes_; }
    /// Shows every box in the order asked, each with an OK button.
    void show(UserDialogs& dialogs) const
    {
        for (const Box& box : boxes_) dialogs.message(box.caption, box.text);
    }

private:
    std::vector<Box> boxes_;
};

}  // namespace nobrel::eet
