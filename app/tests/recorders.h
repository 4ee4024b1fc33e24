/*
 * Test doubles that stand in for the till's operations and for its printer list. Each operation
 * appends one line of text to a shared list, with its arguments in brackets so that an empty one
 * still shows, and a test compares that list to check which calls came and in what order. Sending
 * also answers with a value the test can set, and the serial printer search can run a hook
 * supplied by the test.
 */
#pragma once
#include "app/operations.h"
#include "devices/printers.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nobrel::testing {

/// Records the work handed over by the window and the dispatcher, in order.
class RecordingOperations final : public app::Operations {
public:
    // The flag goes into sends and its wording into calls, so the entries of sends follow the
    // order of the send lines in calls. The answer is send_registers whatever the flag was.
    bool send(bool resend_only) override
    {
        sends.push_back(resend_only);
        calls.push_back(resend_only ? "send resend-only" : "send");
        return send_registers;
    }
    void print() override { calls.push_back("print"); }
    void takings(const std::string& cash, const std::string& day) override
    {
        calls.push_back("takings [" + cash + "] [" + day + "]");
    }
    void display_line(const std::string& text, int line) override
    {
        calls.push_back("display " + std::to_string(line) + " [" + text + "]");
    }
    void find_serial_printer() override
    {
        calls.push_back("find serial printer");
        // The call is recorded first, so a hook that looks at calls already finds it there.
        // Calling an empty std::function would throw, hence the check.
        if (on_find_serial_printer) on_find_serial_printer();
    }
    void store_goods_record(const std::array<std::string, 6>& f) override
    {
        // An empty field keeps its place between the bars: a first field of 1 with five empty ones
        // gives "goods [1|||||]".
        calls.push_back("goods [" + f[0] + "|" + f[1] + "|" + f[2] + "|" + f[3] + "|" + f[4] + "|" + f[5] + "]");
    }

    void import_csv(const std::string& path) override { calls.push_back("import " + path); }
    void day_close(const std::string& cash, const std::string& day) override
    {
        calls.push_back("day close [" + cash + "] [" + day + "]");
    }
    void shop_day_close(const std::string& cash, const std::string& day) override
    {
        calls.push_back("shop day close [" + cash + "] [" + day + "]");
    }
    void receipt_copy(const std::string& number) override { calls.push_back("copy [" + number + "]"); }
    void tell_unprinted_at_start() override { calls.push_back("tell unprinted"); }
    void export_receipts(const std::string& first, const std::string& last) override
    {
        calls.push_back("export [" + first + "] [" + last + "]");
    }

    std::vector<bool> sends;
    bool send_registers = true;  ///< what send answers: false as for a receipt stopped before sending
    std::vector<std::string> calls;
    std::function<void()> on_find_serial_printer;
};

/// A printer system with a fixed answer.
class FixedPrinters final : public devices::PrinterSystem {
public:
    std::optional<std::vector<std::string>> printers() override { return names; }
    // Starts as a list without printers, which is a different answer from nullopt, where there is
    // no list at all.
    std::optional<std::vector<std::string>> names = std::vector<std::string>{};
};

}  // namespace nobrel::testing
