#pragma once
#include "app/host.h"
#include "app/operations.h"
#include "core/clock.h"
#include "devices/customer_display.h"
#include "devices/receipt_printing.h"
#include "devices/wx_system_printer.h"

#include <filesystem>
#include <memory>

namespace nobrel::app {

/// The cash register's real work behind the page commands and the resend timer.
class RegisterOperations final : public Operations {
public:
    /// Files and devices are found in the working folder. The host may still be under
    /// construction (it holds these operations), so the dialogs come on their own.
    RegisterOperations(Host& host, UserDialogs& dialogs, std::filesystem::path working_folder = ".");

    void send(bool resend_only) override;
    void print() override;
    void takings(const std::string& starting_cash, const std::string& day) override;
    void display_line(const std::string& text, int line) override;
    void find_serial_printer() override;
    void store_goods_record(const std::array<std::string, 6>& fields) override;
    void import_csv(const std::string& path) override;

private:
    devices::ReceiptPrinter& printer();

    Host& host_;
    std::filesystem::path folder_;
    SystemClock clock_;
    devices::WxSystemPrinter system_printer_;
    devices::CustomerDisplay display_;
    std::unique_ptr<devices::ReceiptPrinter> printer_;  // made once the page exists
    bool close_after_print_ = false;
};

}  // namespace nobrel::app
