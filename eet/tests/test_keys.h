#pragma once
// RSA keys that the test processes share. Making a 2048-bit key takes a good part of a test
// process's time, and the tests need keys, not new ones: each named key is made once per build
// tree, in NOBREL_TEST_KEYS, and read from there by every later process.
#include "core/atomic_file.h"
#include "eet/openssl_handles.h"
#include "eet/simulator/certificates.h"

#include <openssl/pem.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace nobrel::eet::testing {

/// The key of that name: the same in every test process of this build tree.
inline PkeyPtr test_rsa_key(const std::string& name)
{
    const std::filesystem::path folder = NOBREL_TEST_KEYS;
    std::filesystem::create_directories(folder);
    // Processes run side by side: one makes a key, the others wait for it.
    const int lock = open((folder / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock the test keys");
    const std::filesystem::path file = folder / (name + ".pem");
    PkeyPtr key;
    if (BioPtr in{BIO_new_file(file.c_str(), "r")}) key.reset(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
    if (!key) {
        key = sim::make_rsa_key();
        if (!key || !write_file_atomically(file, sim::private_key_pem(key.get()), 0600)) {
            close(lock);
            throw std::runtime_error("cannot make the test key " + name);
        }
    }
    close(lock);
    return key;
}

/// A key that no other call of this process gets: keys that must differ stay different.
inline PkeyPtr next_test_rsa_key(const std::string& kind)
{
    static std::atomic<int> made{0};
    return test_rsa_key(kind + "-" + std::to_string(made++));
}

}  // namespace nobrel::eet::testing
