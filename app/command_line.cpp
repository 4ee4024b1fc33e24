/*
 * Decides from the arguments whether the program does one job without a window or starts the cash
 * register. The toolkit's parser checks the arguments against a table, then the options are tested
 * in a fixed order and the first one found supplies the text and exit status. The jobs themselves
 * run in the current folder through the functions of the day operations.
 */
#include "app/command_line.h"

#include "app/day_operations.h"
#include "app/dispatcher.h"

#include <wx/cmdline.h>

namespace nobrel::app {

namespace {

// This text is not derived from the options table below, so a new option has to be added in both
// places.
constexpr const char* help_text =
    "Použití: kalmora [--version] [--help] [--export OBDOBÍ [--obchod]] [--obnovit ZÁLOHA] [--centralni-priprava]\n"
    "Spustí pokladnu Nobrel v aktuální složce, kde čte konfigurace.ini, hlavicka.txt a paticka.txt\n"
    "a ukládá deník účtenek data.sqlite. Příkaz kalmora z balíčku ji spouští ve složce ~/Nobrel.\n"
    "  --version  vypíše verzi programu\n"
    "  --help     vypíše tuto nápovědu\n"
    "  --export OBDOBÍ  uloží účtenky měsíce (2026-12) nebo dnů (2026-12-01:2026-12-15) pro účetní\n"
    "             do složky export v aktuální složce, bez okna\n"
    "  --obchod         s --export: účtenky všech pokladen obchodu z centrálního deníku\n"
    "  --obnovit ZÁLOHA obnoví do aktuální složky zálohu (složku zaloha/RRRR-MM-DD), bez okna;\n"
    "             novější účtenky nepřepíše\n"
    "  --centralni-priprava  připraví nebo převede centrální deník obchodu (centralni_denik\n"
    "             v konfigurace.ini, s rolí, která databázi vlastní), bez okna\n";

}  // namespace

std::optional<CommandLineResult> parse_command_line(int argc, char** argv)
{
    if (argc <= 1) return std::nullopt;
    // The help switch has no special flag, so the parser treats it like the others and the code
    // below answers it. The table lists no plain parameters, so a stray word such as "kalmora abc"
    // fails to parse and ends with status 2. The last entry marks the table's end.
    static const wxCmdLineEntryDesc options[] = {
        {wxCMD_LINE_SWITCH, "V", "version", "verze", wxCMD_LINE_VAL_NONE, 0},
        {wxCMD_LINE_SWITCH, "h", "help", "nápověda", wxCMD_LINE_VAL_NONE, 0},
        {wxCMD_LINE_OPTION, nullptr, "export", "export pro účetní", wxCMD_LINE_VAL_STRING, 0},
        {wxCMD_LINE_SWITCH, nullptr, "obchod", "export celého obchodu", wxCMD_LINE_VAL_NONE, 0},
        {wxCMD_LINE_OPTION, nullptr, "obnovit", "obnova zálohy", wxCMD_LINE_VAL_STRING, 0},
        {wxCMD_LINE_SWITCH, nullptr, "centralni-priprava", "příprava centrálního deníku", wxCMD_LINE_VAL_NONE, 0},
        {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
    };
    wxCmdLineParser parser(options, argc, argv);
    // Our own Czech texts, not the parser's English ones.
    if (parser.Parse(false) != 0) {
        return CommandLineResult{"kalmora: neznámá volba. Nápovědu vypíše kalmora --help.\n", 2};
    }
    // The order of these tests is the precedence: "--export 2026-12 --help" prints the help and
    // exports nothing.
    if (parser.Found("help")) return CommandLineResult{help_text, 0};
    wxString period;
    if (parser.Found("export", &period)) {
        // The obchod switch is read only here; without --export it has no effect.
        const CommandAnswer answer = export_from_command_line(".", period.utf8_string(), parser.Found("obchod"));
        return CommandLineResult{answer.output, answer.status};
    }
    wxString backup;
    if (parser.Found("obnovit", &backup)) {
        const CommandAnswer answer = restore_from_command_line(".", backup.utf8_string());
        return CommandLineResult{answer.output, answer.status};
    }
    if (parser.Found("centralni-priprava")) {
        const CommandAnswer answer = prepare_central_from_command_line(".");
        return CommandLineResult{answer.output, answer.status};
    }
    if (parser.Found("version")) {
        return CommandLineResult{std::string("kalmora – ") + about_first_line + ", pokladna pro evidenci tržeb\n", 0};
    }
    return std::nullopt;
}

}  // namespace nobrel::app
