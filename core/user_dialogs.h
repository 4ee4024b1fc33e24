#pragma once
#include <string>

namespace nobrel {

/// Modal boxes shown to the trader. Texts are UTF-8.
class UserDialogs {
public:
    virtual ~UserDialogs() = default;
    /// A message with an OK button.
    virtual void message(const std::string& caption, const std::string& text) = 0;
    /// A Yes/No question with No preselected; true for Yes.
    virtual bool ask(const std::string& caption, const std::string& text) = 0;
};

}  // namespace nobrel
