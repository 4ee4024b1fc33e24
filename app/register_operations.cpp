#include "app/register_operations.h"

#include "receipts/daily_takings.h"

namespace nobrel::app {

void RegisterOperations::takings(const std::string& starting_cash, const std::string& day)
{
    if (!host_.page || !host_.journal) return;
    receipts::denni_trzba(*host_.journal, *host_.page, host_.dialogs, starting_cash, day);
}

// Sending, printing, the customer display and the goods catalogue come with their subsystems.
void RegisterOperations::send(bool) {}
void RegisterOperations::print() {}
void RegisterOperations::display_line(const std::string&, int) {}
void RegisterOperations::find_serial_printer() {}
void RegisterOperations::store_goods_record(const std::array<std::string, 6>&) {}

}  // namespace nobrel::app
