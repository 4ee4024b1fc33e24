#pragma once
#include "update/console.h"

namespace nobrel::update {

/// odpocet: a bar of 30 positions that fills by 6 every second for 5 seconds, with the seconds
/// left beside it; true when the user pressed "A" or "a" meanwhile. Any other key ends it at
/// once with false, and so does the end of the time.
bool odpocet(Console& console);

}  // namespace nobrel::update
