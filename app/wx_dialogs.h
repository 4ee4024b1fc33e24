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

/// A message in a small window of its own beside `parent`, closed by its OK button: nothing
/// waits for it, so the page's events and the sales go on while it is shown.
void show_notice(wxWindow* parent, const std::string& caption, const std::string& text);

}  // namespace nobrel::app
