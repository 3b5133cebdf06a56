#pragma once
// The remembered sign-in in the operating system's credential store: one entry per configured
// account-service URL. The entry's user name is the `auth_url` text exactly as configured, not
// normalised, so "https://accounts.example" and "https://accounts.example/" are two entries; its
// secret is the remembered-session token.
//
// The calls block on the store and run on the sign-in worker only. A missing entry is the only
// "none"; every other failure is an error carrying one of the phrases below, and the token
// never appears in an error or a log line.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace kestrove::credential_store {

// The application's identifier as the service name of every entry.
inline constexpr std::string_view kServiceName = "online.kestrove.client";

// The stored token, or none when no entry exists for `user`. Failures: "open the operating-system
// credential store" (a name the store refuses) or "read remembered Kestrove session".
Result<std::optional<std::string>> load(std::string_view user);

// Creates or overwrites the entry. Failures: "open the operating-system credential store" or
// "save remembered Kestrove session". The token's form is not checked here.
Status store(std::string_view user, std::string_view token);

// Deletes the entry; no entry counts as success. Failures: "open the operating-system credential
// store" or "remove remembered Kestrove session".
Status clear(std::string_view user);

}  // namespace kestrove::credential_store
