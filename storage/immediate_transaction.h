#pragma once
#include <soci/soci.h>

namespace nobrel::storage {

/// A transaction that takes the database's write lock when it begins, waiting for another
/// writer as long as the connection's busy timeout allows. A transaction that read first and
/// then wrote could find, with the journal's write-ahead log, that another connection had
/// written meanwhile, and fail at once without waiting. Rolled back unless committed.
class ImmediateTransaction {
public:
    explicit ImmediateTransaction(soci::session& db) : db_(db) { db_ << "BEGIN IMMEDIATE"; }
    ~ImmediateTransaction()
    {
        if (done_) return;
        try {
            db_ << "ROLLBACK";
        } catch (...) {
            // SQLite may have rolled back already (a full disk); nothing is left to undo.
        }
    }
    ImmediateTransaction(const ImmediateTransaction&) = delete;
    ImmediateTransaction& operator=(const ImmediateTransaction&) = delete;

    void commit()
    {
        db_ << "COMMIT";
        done_ = true;
    }

private:
    soci::session& db_;
    bool done_ = false;
};

}  // namespace nobrel::storage
