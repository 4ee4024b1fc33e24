#pragma once
#include "devices/key_simulation.h"

namespace nobrel::app {

/// Typing mode on X11: the focus test asks the X server which window has the keyboard focus,
/// and digits are typed with XTest as keypad keys, which type digits whatever the state of
/// Num Lock. Without an X11 display the focus never counts as elsewhere, so nothing is typed.
class XTestKeypad final : public devices::KeySimulation {
public:
    bool focus_elsewhere() override;
    void type_keypad_digit(int digit) override;
};

}  // namespace nobrel::app
