#pragma once
#include "core/user_dialogs.h"
#include "update/console.h"

namespace nobrel::update {

/// The program's boxes on a console, which has no windows: the caption and the text are
/// written out; a question takes one typed line, "a" (ano) or "y" for Yes, anything else,
/// an empty line or the end of the input for the preselected No.
class ConsoleDialogs final : public UserDialogs {
public:
    explicit ConsoleDialogs(Console& console) : console_(console) {}

    void message(const std::string& caption, const std::string& text) override;
    bool ask(const std::string& caption, const std::string& text) override;

private:
    Console& console_;
};

}  // namespace nobrel::update
