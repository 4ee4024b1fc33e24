#pragma once
#include "app/host.h"
#include "app/operations.h"
#include "core/clock.h"
#include "devices/customer_display.h"
#include "devices/receipt_printing.h"
#include "devices/wx_system_printer.h"
#include "storage/backup.h"

#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <optional>
#include <string>

namespace nobrel::app {

/// The cash register's real work behind the page commands and the resend timer.
class RegisterOperations final : public Operations {
public:
    /// Files and devices are found in the working folder. The host may still be under
    /// construction (it holds these operations), so the dialogs come on their own.
    RegisterOperations(Host& host, UserDialogs& dialogs, std::filesystem::path working_folder = ".");
    ~RegisterOperations() override { stop_background_work(); }
    RegisterOperations(const RegisterOperations&) = delete;
    RegisterOperations& operator=(const RegisterOperations&) = delete;

    bool send(bool resend_only) override;
    void print() override;
    void takings(const std::string& starting_cash, const std::string& day) override;
    void display_line(const std::string& text, int line) override;
    void find_serial_printer() override;
    void store_goods_record(const std::array<std::string, 6>& fields) override;
    void import_csv(const std::string& path) override;
    void day_close(const std::string& starting_cash, const std::string& day) override;
    void shop_day_close(const std::string& starting_cash, const std::string& day) override;
    void receipt_copy(const std::string& cislo_uctenky) override;
    void export_receipts(const std::string& first_day, const std::string& last_day) override;

    void tell_unprinted_at_start() override;
    /// The backup at the first start of a day, on a thread of its own; a failure is told, the
    /// till sells on meanwhile.
    void start_background_work(std::function<void(const std::string& text)> tell) override;
    void stop_background_work() override;

private:
    devices::ReceiptPrinter& printer();
    storage::Backups& backups();
    void tell_backup(const std::optional<std::string>& failure);

    Host& host_;
    std::filesystem::path folder_;
    SystemClock clock_;
    devices::WxSystemPrinter system_printer_;
    devices::CustomerDisplay display_;
    std::unique_ptr<devices::ReceiptPrinter> printer_;  // made once the page exists
    std::unique_ptr<storage::Backups> backups_;  // made at the first backup, with its folders
    std::set<std::string> imported_keys_;  ///< keys of the imported receipts this run sent
    std::thread first_backup_;             ///< the first backup of the day, while it runs
};

}  // namespace nobrel::app
