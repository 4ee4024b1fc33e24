#pragma once

namespace nobrel::app {

/// The long work that page commands and the resend timer hand to the other subsystems.
class Operations {
public:
    virtual ~Operations() = default;
    /// The EET send command; in resend-only mode only the queue of unsent receipts is resent.
    virtual void send(bool resend_only) = 0;
};

}  // namespace nobrel::app
