#include "app/dispatcher.h"

#include <cstdio>

namespace nobrel::app {

Dispatcher::Dispatcher(Host& host, PageBridge& page, std::function<void()> close_window)
    : host_(host), page_(page), close_window_(std::move(close_window))
{
}

void Dispatcher::on_command(const std::string& address)
{
    if (address == std::string(command_prefix) + "1") close_window_();
}

void Dispatcher::on_title()
{
}

void Dispatcher::on_loaded(const std::string& address)
{
    // The first load is the blank start page; the cash register page comes second.
    if (address != "memory:html.htm") return;
    // Lets a technician (and the headless demo) see from a terminal that the program is up.
    std::printf("kalmora: stránka načtena (%s)\n", address.c_str());
    std::fflush(stdout);
}

}  // namespace nobrel::app
