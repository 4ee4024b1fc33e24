/*
 * Stands in for the user in tests: both calls append to one list, so the boxes keep the order in
 * which they were shown. The test queues its answers before the code under test asks.
 */
#pragma once
#include "core/user_dialogs.h"

#include <deque>
#include <ostream>
#include <string>
#include <vector>

namespace nobrel::testing {

/// Keeps every box shown; answers questions from a queue (No when the queue is empty).
class RecordingDialogs final : public UserDialogs {
public:
    struct Box {
        std::string kind;  // "message" or "question"
        std::string caption;
        std::string text;
        bool operator==(const Box&) const = default;
        friend std::ostream& operator<<(std::ostream& out, const Box& box)
        {
            return out << box.kind << " [" << box.caption << "] " << box.text;
        }
    };

    void message(const std::string& caption, const std::string& text) override
    {
        boxes.push_back({"message", caption, text});
    }
    // The question is recorded before an answer is looked up, so one that falls back to No is in
    // the list too.
    bool ask(const std::string& caption, const std::string& text) override
    {
        boxes.push_back({"question", caption, text});
        if (answers.empty()) return false;
        bool answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::vector<Box> boxes;
    std::deque<bool> answers;
};

}  // namespace nobrel::testing
