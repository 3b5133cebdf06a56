#pragma once
// Secrets kept by the desktop's Secret Service (GNOME Keyring, KWallet and others over D-Bus),
// one entry per (service, user) pair. The only place that talks to libsecret.
//
//   auto entry = keyring::Entry::open("online.kestrove.client", "https://accounts.example");
//   auto secret = entry->secret();   // the secret, none when there is no entry, or an error
//
// "No such entry" is the only answer that means none. A bus that cannot be reached, a service
// that is not running, a collection that stays locked or a store that refuses are errors, and
// there is no fallback to a plain file. Secrets never appear in an error text.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace kestrove::keyring {

class Entry {
 public:
  // The names must be UTF-8 text without NUL characters, as the Secret Service's D-Bus attributes
  // require; anything else fails here ("the credential store cannot hold a name that is not
  // UTF-8 text"). Opening does not contact the service.
  static Result<Entry> open(std::string_view service, std::string_view user);

  // The stored secret; none when no entry exists. An entry of a collection that stays locked after
  // the service's unlock request is an error, never none.
  Result<std::optional<std::string>> secret() const;
  // Creates or replaces the entry in the default collection. `label` is what keyring managers
  // show for the entry.
  Status set_secret(std::string_view label, std::string_view secret) const;
  // Deletes the entry; true when one was deleted, false when there was none. An entry of a
  // collection that stays locked is an error: it is still stored.
  Result<bool> remove() const;

  const std::string& service() const { return service_; }
  const std::string& user() const { return user_; }

 private:
  Entry(std::string service, std::string user) : service_(std::move(service)), user_(std::move(user)) {}
  std::string service_;
  std::string user_;
};

// Locks every collection of the Secret Service, as a screen lock or a user would. For tests of the
// locked-store path.
Status lock_all_collections();

}  // namespace kestrove::keyring
