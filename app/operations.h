#pragma once
#include <array>
#include <functional>
#include <string>

namespace nobrel::app {

/// The work that page commands, title messages and the resend timer hand to the other
/// subsystems. Each call returns when the work is done, on the main thread.
class Operations {
public:
    virtual ~Operations() = default;
    /// The EET send command; in resend-only mode only the queue of unsent receipts is resent.
    /// False when the receipt was stopped before it could be registered (its check failed, no
    /// certificate): it must not be printed.
    virtual bool send(bool resend_only) = 0;
    /// Prints the receipt on screen.
    virtual void print() = 0;
    /// The day's takings for the cash state box.
    virtual void takings(const std::string& starting_cash, const std::string& day) = 0;
    /// Writes one line (0 or 1) of the customer display.
    virtual void display_line(const std::string& text, int line) = 0;
    /// Looks for a serial receipt printer and sets the detected printer device.
    virtual void find_serial_printer() = 0;
    /// Stores what the trader keyed for the barcode read last: item text, quantity, VAT rate,
    /// unit price, stock, category.
    virtual void store_goods_record(const std::array<std::string, 6>& fields) = 0;
    /// Imports the receipts of a CSV file that appeared in the watched folder.
    virtual void import_csv(const std::string& path) = 0;
    /// The day close (uzáverka) of the day, with the cash the day started with; then a backup.
    virtual void day_close(const std::string& starting_cash, const std::string& day) = 0;
    /// The whole shop's day close of the day from the central journal, with the cash the shop's
    /// tills started with; the main thread waits for the server within the connection's time-outs.
    virtual void shop_day_close(const std::string& starting_cash, const std::string& day) = 0;
    /// Prints a copy of the journalled receipt with that number.
    virtual void receipt_copy(const std::string& cislo_uctenky) = 0;
    /// Exports the receipts sold between the two days (both included) into the folder export.
    virtual void export_receipts(const std::string& first_day, const std::string& last_day) = 0;
    /// Once at start: the receipts journalled as registered that never reached paper (the
    /// program ended during the sale) are told in one message, with how to print them.
    virtual void tell_unprinted_at_start() = 0;
    /// Once the page is configured: work that can wait for the window (the first backup of the
    /// day) starts in the background. `tell` shows a message on the main thread, between sales.
    virtual void start_background_work(std::function<void(const std::string& text)> tell) { (void)tell; }
    /// Before the window goes: background work gives up and is waited for.
    virtual void stop_background_work() {}
};

}  // namespace nobrel::app
