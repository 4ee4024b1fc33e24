#include "app/register_operations.h"

#include "receipts/csv_import.h"
#include "receipts/daily_takings.h"

#include <wx/utils.h>

namespace nobrel::app {

void RegisterOperations::takings(const std::string& starting_cash, const std::string& day)
{
    if (!host_.page || !host_.journal) return;
    receipts::denni_trzba(*host_.journal, *host_.page, host_.dialogs, starting_cash, day);
}

namespace {

/// The import's view of the cash register: the page, pauses, silent sending and printing.
class ImportIntoRegister final : public receipts::CsvImportTarget {
public:
    ImportIntoRegister(Host& host, Operations& operations) : host_(host), operations_(operations) {}
    void run_script(const std::string& statement) override { host_.page->run_script(statement); }
    // The import blocks the window for its whole run, like any long command.
    void wait(int milliseconds) override { wxMilliSleep(static_cast<unsigned long>(milliseconds)); }
    void send_silently() override
    {
        host_.flags.tichyrezim = true;
        operations_.send(false);
    }
    void print() override { operations_.print(); }
    void report(const std::string& message) override { host_.dialogs.message("Message", message); }

private:
    Host& host_;
    Operations& operations_;
};

}  // namespace

void RegisterOperations::import_csv(const std::string& path)
{
    if (!host_.page) return;
    ImportIntoRegister target(host_, *this);
    receipts::import_csv_file(path, target);
}

// Sending, printing, the customer display and the goods catalogue come with their subsystems.
void RegisterOperations::send(bool) {}
void RegisterOperations::print() {}
void RegisterOperations::display_line(const std::string&, int) {}
void RegisterOperations::find_serial_printer() {}
void RegisterOperations::store_goods_record(const std::array<std::string, 6>&) {}

}  // namespace nobrel::app
