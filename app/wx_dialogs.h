#pragma once
#include "core/user_dialogs.h"

namespace nobrel::app {

/// Message boxes of the toolkit, without a parent window, centred.
class WxDialogs final : public UserDialogs {
public:
    void message(const std::string& caption, const std::string& text) override;
    bool ask(const std::string& caption, const std::string& text) override;
};

}  // namespace nobrel::app
