// velmor: the update program, started by the user in the program's folder.
#include "update/console_dialogs.h"
#include "update/installation.h"
#include "update/terminal_console.h"

#include <clocale>

int main()
{
    // The console's character set comes from the user's locale.
    std::setlocale(LC_ALL, "");
    nobrel::update::TerminalConsole console;
    nobrel::update::ConsoleDialogs dialogs(console);
    nobrel::update::RunOptions options;
    options.settings = nobrel::update::read_update_settings(options.folder);
    return nobrel::update::run_update(options, console, dialogs);
}
