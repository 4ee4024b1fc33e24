#pragma once
#include "app/host.h"
#include "app/operations.h"

namespace nobrel::app {

/// The cash register's real work behind the page commands and the resend timer.
class RegisterOperations final : public Operations {
public:
    explicit RegisterOperations(Host& host) : host_(host) {}

    void send(bool resend_only) override;
    void print() override;
    void takings(const std::string& starting_cash, const std::string& day) override;
    void display_line(const std::string& text, int line) override;
    void find_serial_printer() override;
    void store_goods_record(const std::array<std::string, 6>& fields) override;
    void import_csv(const std::string& path) override;

private:
    Host& host_;
};

}  // namespace nobrel::app
