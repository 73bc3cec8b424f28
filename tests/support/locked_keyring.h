// A keyring collection of its own, holding one entry and locked, for the failures of a locked
// keyring. Made and locked through the Secret Service's own D-Bus calls on a private connection,
// with a password given in the call, so that no prompt ever appears; deleted when the object goes.
// Never look an entry up with secret-tool while it exists: a lookup would wait for an unlock.
#pragma once

#include <memory>
#include <string>

namespace vellumary::test {

class LockedKeyring {
public:
    // Stores `key` under the program's attributes for the provider `user` in a new collection,
    // then locks that collection.
    LockedKeyring(const std::string& user, const std::string& key);
    ~LockedKeyring();
    LockedKeyring(const LockedKeyring&) = delete;
    LockedKeyring& operator=(const LockedKeyring&) = delete;

    // Empty when the collection holds the entry and is locked; else what went wrong.
    [[nodiscard]] const std::string& error() const { return error_; }
    [[nodiscard]] const std::string& collection() const { return collection_; }
    // Whether the service reports the collection locked now.
    [[nodiscard]] bool locked() const;

private:
    struct Bus;  // the private connection, which the session lives on
    std::unique_ptr<Bus> bus_;
    std::string session_;
    std::string collection_;
    std::string error_;
};

}  // namespace vellumary::test
