// velmor: the update program, copied into the program's folder as velmor1.
#include "core/program_folder.h"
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
    // Its folder is where it lies, wherever it was started from.
    options.folder = nobrel::executable_folder();
    options.settings = nobrel::update::read_update_settings(options.folder);
    return nobrel::update::run_update(options, console, dialogs);
}
