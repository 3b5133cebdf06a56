#pragma once
// The game-state schema: eight ordered migrations embedded in the server, and the runner that
// applies them at every start before anything else touches the database.
//
// The runner keeps one row per applied migration in its bookkeeping table (version, description,
// success flag, SHA-384 checksum of the embedded text, execution time). A database with a version
// recorded as failed, a version this server does not embed (a newer server's), or an applied
// migration whose recorded checksum differs from the embedded text is refused. A migration and its
// record are written in one transaction, so a migration that fails leaves neither behind. The
// whole run holds an advisory lock, so two servers starting together apply each migration once.
//
// The embedded texts are part of every database's history: changing the text of an applied
// migration makes every database that ran it refuse this server. Add a new version instead.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.hpp"
#include "platform/runtime/task.hpp"

namespace kestrove::server::database {

class Connection;

struct Migration {
  std::int64_t version;
  std::string_view description;
  std::string_view sql;
};

// The runner's bookkeeping table.
inline constexpr std::string_view kMigrationTable = "kestrove_schema_migrations";
// Key of the advisory lock that serialises migration runs on one database ("kestrove" in ASCII).
inline constexpr std::int64_t kMigrationLockKey = 0x6b657374'726f7665;

using MigrationChecksum = std::array<std::uint8_t, 48>;

// The eight migrations, in version order.
std::span<const Migration> embedded_migrations();

// SHA-384 of a migration's text.
MigrationChecksum migration_checksum(std::string_view sql);

// Applies `migrations` (ascending versions) on this connection. Errors say which version failed
// and why; the caller adds its own context.
runtime::Task<Status> apply_migrations(Connection& conn, std::span<const Migration> migrations);

}  // namespace kestrove::server::database
