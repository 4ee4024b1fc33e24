#pragma once

namespace nobrel::devices {

/// Typing into another application, for the readers' typing mode.
class KeySimulation {
public:
    virtual ~KeySimulation() = default;
    /// True when the keyboard focus is in a window of another application.
    virtual bool focus_elsewhere() = 0;
    /// Presses and releases the numeric-keypad key of a digit (0 to 9), without modifiers.
    virtual void type_keypad_digit(int digit) = 0;
};

}  // namespace nobrel::devices
