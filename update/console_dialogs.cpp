/*
 * Shows messages and yes/no questions as plain text on a borrowed Console, which must outlive the
 * dialogs.
 */
#include "update/console_dialogs.h"

namespace nobrel::update {

void ConsoleDialogs::message(const std::string& caption, const std::string& text)
{
    console_.write("\n" + caption + "\n" + text + "\n");
}

bool ConsoleDialogs::ask(const std::string& caption, const std::string& text)
{
    console_.write("\n" + caption + "\n" + text + "\nAno/Ne [a/N]: ");
    std::string answer = console_.read_line();
    // Leading blanks are skipped and the first other character decides: "  ano" gives true, "ne"
    // false.
    size_t first = answer.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    char c = answer[first];
    return c == 'a' || c == 'A' || c == 'y' || c == 'Y';
}

}  // namespace nobrel::update
