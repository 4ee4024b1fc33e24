/*
 * Draws a countdown bar on the console and reports whether the A key ended it; raw key mode lasts
 * until any return.
 */
#include "update/odpocet.h"

#include <string>

namespace nobrel::update {

using namespace std::chrono_literals;

bool odpocet(Console& console)
{
    RawKeys raw(console);
    console.write("[");
    int bar = console.column();
    console.write(std::string(30, ' ') + "]");
    int counter = console.column();
    console.write(" 5s");
    // The first second passes before anything fills. Then 4, 3, 2, 1 and 0 are drawn, 5 steps of 6
    // blocks for the 30 positions.
    int count = 4;

    bool pressed = console.wait_for_key(1000ms);
    while (!pressed) {
        console.move_to_column(bar);
        console.write("\u2588\u2588\u2588\u2588\u2588\u2588");
        bar = console.column();
        console.move_to_column(counter);
        console.write((count < 10 ? " " : "") + std::to_string(count) + "s");
        --count;
        if (count < 0) {
            // The time is up at "0s", so this only polls for a last key.
            pressed = console.wait_for_key(0ms);
            break;
        }
        pressed = console.wait_for_key(1000ms);
    }
    if (!pressed) return false;
    int key = console.read_key();
    return key == 'a' || key == 'A';
}

}  // namespace nobrel::update
