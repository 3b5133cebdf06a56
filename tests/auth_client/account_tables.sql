-- The two account-service tables a game server reads, as the server's schema migrations leave
-- them: enough for the fake account service's database mode in a throwaway database.
CREATE TABLE accounts (
    account_id UUID PRIMARY KEY,
    email TEXT NOT NULL,
    email_normalized TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    email_verified_at TIMESTAMPTZ,
    disabled_at TIMESTAMPTZ,
    created_at TIMESTAMPTZ NOT NULL DEFAULT CURRENT_TIMESTAMP,
    is_game_admin BOOLEAN NOT NULL DEFAULT FALSE,
    session_version BIGINT NOT NULL DEFAULT 0 CHECK (session_version >= 0),
    username TEXT NOT NULL,
    username_normalized TEXT NOT NULL,
    CONSTRAINT accounts_username_normalized_key UNIQUE (username_normalized),
    CONSTRAINT accounts_username_normalized_matches_username CHECK (username_normalized = lower(username))
);

CREATE TABLE game_login_tickets (
    ticket_hash BYTEA PRIMARY KEY CHECK (octet_length(ticket_hash) = 32),
    account_id UUID NOT NULL REFERENCES accounts(account_id) ON DELETE CASCADE,
    created_at TIMESTAMPTZ NOT NULL DEFAULT CURRENT_TIMESTAMP,
    expires_at TIMESTAMPTZ NOT NULL,
    consumed_at TIMESTAMPTZ
);
CREATE INDEX game_login_tickets_expiry ON game_login_tickets (expires_at);
