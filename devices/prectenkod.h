#pragma once
#include "core/page_bridge.h"
#include "devices/key_simulation.h"
#include "storage/goods_catalogue.h"

#include <string>
#include <string_view>

namespace nobrel::devices {

/// The catalogue's learning loop: the trader reads an unknown code, keys its fields and reads the
/// same code again; only then may the page's "ctecka-" message be stored, under that code.
struct CodeLearning {
    std::string unknown;    ///< the code read last, when the catalogue did not know it
    std::string learnable;  ///< that code read unknown twice in a row: what was keyed is for it

    /// True once for the code the page may store the keyed item under; the loop starts afresh.
    bool take(const std::string& code);
};

/// What the handling of a code read works with, all on the main thread.
struct ReadCodeTarget {
    bool ctecka_vlozit;              ///< typing mode
    KeySimulation& keys;
    std::string& poslednikod;        ///< the code read last
    storage::GoodsCatalogue& catalogue;
    PageBridge& page;
    CodeLearning* learning = nullptr;  ///< the learning loop; without it nothing is ever learnt
};

/// A code read as the handler takes it: white space at its end removed.
std::string code_read(std::string_view text);

/// prectenkod: handles one code from a reader. In typing mode, while another application has the
/// keyboard focus, its digits are typed there on the numeric keypad (other characters are not,
/// nor is Enter). Then the code becomes poslednikod and is looked up (najdizbozi). A code with
/// nothing but white space (a report without digits) is no code and is ignored.
void prectenkod(std::string_view text, ReadCodeTarget target);

}  // namespace nobrel::devices
