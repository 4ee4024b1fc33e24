#pragma once
#include "core/file_stamp.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace nobrel::eet {

/// SHA-256 of a password: enough to tell that it changed, without keeping another copy.
std::string password_digest(const std::string& password);

/// What a key file (the trader's PKCS #12) held when it was last parsed: parsing it costs more
/// than the signature, so it is parsed once per run and again only when the file, its name or
/// the password change. Safe to share between the worker threads.
template <class Parsed>
class KeyFileCache {
public:
    /// The parsed key of that file and password, made by `parse` when nothing fits; nullptr when
    /// `parse` fails, and nothing is kept then.
    std::shared_ptr<const Parsed> get(const std::filesystem::path& file, const std::string& password,
                                      const std::function<std::shared_ptr<const Parsed>()>& parse)
    {
        const std::optional<FileStamp> stamp = FileStamp::of(file);
        const std::string digest = password_digest(password);
        std::lock_guard lock(mutex_);
        if (stamp && parsed_ && stamp_ == stamp && file_ == file && digest_ == digest) return parsed_;
        parsed_.reset();
        std::shared_ptr<const Parsed> fresh = parse();
        if (fresh && stamp) {
            parsed_ = fresh;
            stamp_ = stamp;
            file_ = file;
            digest_ = digest;
        }
        return fresh;
    }

private:
    std::mutex mutex_;
    std::shared_ptr<const Parsed> parsed_;
    std::optional<FileStamp> stamp_;
    std::filesystem::path file_;
    std::string digest_;
};

}  // namespace nobrel::eet
