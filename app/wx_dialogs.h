#pragma once
#include "core/user_dialogs.h"

#include <string>

class wxWindow;

namespace nobrel::app {

/// Message boxes of the toolkit, without a parent window, centred.
class WxDialogs final : public UserDialogs {
public:
    void message(const std::string& caption, const std::string& text) override;
    bool ask(const std::string& caption, const std::string& text) override;
};

/// Messages that wait for nobody (background work, start-up's checks) as notices beside the
/// window, or to `instead` when given (the host's notices, which tests record). Such work asks
/// nothing; a question gets No.
class NoticeDialogs final : public UserDialogs {
public:
    explicit NoticeDialogs(wxWindow* parent, UserDialogs* instead = nullptr) : parent_(parent), instead_(instead) {}
    void message(const std::string& caption, const std::string& text) override;
    bool ask(const std::string&, const std::string&) override { return false; }

private:
    wxWindow* parent_;
    UserDialogs* instead_;
};

/// A message in a small window of its own beside `parent`, closed by its OK button: nothing
/// waits for it, so the page's events and the sales go on while it is shown.
void show_notice(wxWindow* parent, const std::string& caption, const std::string& text);

}  // namespace nobrel::app
