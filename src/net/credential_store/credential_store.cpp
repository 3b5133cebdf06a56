/*
 * Loads, saves and deletes the remembered token, each call opening its own keyring entry for the
 * user, so calls share no state beyond the operating system's store.
 */
#include "net/credential_store/credential_store.hpp"

#include <fmt/format.h>

#include "platform/keyring/keyring.hpp"

namespace kestrove::credential_store {
namespace {

Result<keyring::Entry> open_entry(std::string_view user) {
  return with_context(keyring::Entry::open(kServiceName, user), "open the operating-system credential store");
}

}  // namespace

Result<std::optional<std::string>> load(std::string_view user) {
  const keyring::Entry entry = KS_TRY(open_entry(user));
  // A missing secret passes through as an empty optional; only an error gains the phrase.
  return with_context(entry.secret(), "read remembered Kestrove session");
}

Status store(std::string_view user, std::string_view token) {
  const keyring::Entry entry = KS_TRY(open_entry(user));
  // What keyring managers list; the URL is configuration, not a secret.
  const std::string label = fmt::format("Kestrove Online remembered sign-in for {}", user);
  return with_context(entry.set_secret(label, token), "save remembered Kestrove session");
}

Status clear(std::string_view user) {
  const keyring::Entry entry = KS_TRY(open_entry(user));
  // Only the error is examined; the value of a successful removal is dropped before returning
  // ok().
  auto removed = entry.remove();
  if (!removed) return tl::unexpected(std::move(removed.error()).context("remove remembered Kestrove session"));
  return ok();
}

}  // namespace kestrove::credential_store
