#pragma once
#include "core/page_bridge.h"
#include "devices/key_simulation.h"
#include "storage/goods_catalogue.h"

#include <string>
#include <string_view>

namespace nobrel::devices {

/// What the handling of a code read works with, all on the main thread.
struct ReadCodeTarget {
    bool ctecka_vlozit;              ///< typing mode
    KeySimulation& keys;
    std::string& poslednikod;        ///< the code read last
    storage::GoodsCatalogue& catalogue;
    PageBridge& page;
};

/// A code read as the handler takes it: white space at its end removed.
std::string code_read(std::string_view text);

/// prectenkod: handles one code from a reader. In typing mode, while another application has the
/// keyboard focus, its digits are typed there on the numeric keypad (other characters are not,
/// nor is Enter). Then the code becomes poslednikod and is looked up (najdizbozi).
void prectenkod(std::string_view text, ReadCodeTarget target);

}  // namespace nobrel::devices
