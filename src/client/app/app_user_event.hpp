#pragma once
// The events other threads post to the event loop (through AppEventProxy, ports.hpp): the
// sign-in workers report that the browser was opened and, last, how their flow ended.

#include <cstdint>
#include <string>
#include <variant>

#include "net/auth_client/browser_auth.hpp"
#include "net/protocol/game_ticket.hpp"

namespace kestrove::app {

// The four kinds of sign-in flow; a browser sign-in opens the login or the signup page.
struct AuthFlowKind {
  enum class Tag : std::uint8_t { Browser, CheckSavedSession, PlaySavedSession, ForgetSession };
  Tag tag = Tag::CheckSavedSession;
  auth_client::AuthScreen screen = auth_client::AuthScreen::Login;  // Browser only

  static constexpr AuthFlowKind browser(auth_client::AuthScreen s) { return {Tag::Browser, s}; }
  static constexpr AuthFlowKind check_saved_session() { return {Tag::CheckSavedSession}; }
  static constexpr AuthFlowKind play_saved_session() { return {Tag::PlaySavedSession}; }
  static constexpr AuthFlowKind forget_session() { return {Tag::ForgetSession}; }

  // "Browser(Login)", "CheckSavedSession", ...: the form logs show.
  std::string debug_name() const;

  friend bool operator==(const AuthFlowKind& a, const AuthFlowKind& b) {
    return a.tag == b.tag && (a.tag != Tag::Browser || a.screen == b.screen);
  }
};

namespace auth_flow_completion {
struct Connect {
  protocol::GameTicket game_ticket;
  bool remembered = false;             // a remembered session is now stored for the account service
  bool storage_update_failed = false;  // the credential store could not be brought up to date
};
struct SavedSessionFound {};
struct NoSavedSession {};
struct SavedSessionExpired {};
struct SavedSessionUnavailable {
  bool remembered = false;          // a session is still stored
  bool store_inaccessible = false;  // the credential store was the problem
};
struct SignedOut {
  bool revoke_failed = false;  // deleted locally, but the service did not confirm the revocation
};
}  // namespace auth_flow_completion

struct AuthFlowCompletion
    : std::variant<auth_flow_completion::Connect, auth_flow_completion::SavedSessionFound,
                   auth_flow_completion::NoSavedSession, auth_flow_completion::SavedSessionExpired,
                   auth_flow_completion::SavedSessionUnavailable, auth_flow_completion::SignedOut> {
  using variant::variant;
  using Connect = auth_flow_completion::Connect;
  using SavedSessionFound = auth_flow_completion::SavedSessionFound;
  using NoSavedSession = auth_flow_completion::NoSavedSession;
  using SavedSessionExpired = auth_flow_completion::SavedSessionExpired;
  using SavedSessionUnavailable = auth_flow_completion::SavedSessionUnavailable;
  using SignedOut = auth_flow_completion::SignedOut;
};

namespace app_user_event {
// A flow's last event: its completion, or its whole error chain as text.
struct AuthFlowFinished {
  std::uint64_t flow_id = 0;
  std::variant<AuthFlowCompletion, std::string> result;
};
// A browser flow asked the browser to open the account page.
struct AuthBrowserOpened {
  std::uint64_t flow_id = 0;
};
}  // namespace app_user_event

struct AppUserEvent : std::variant<app_user_event::AuthFlowFinished, app_user_event::AuthBrowserOpened> {
  using variant::variant;
  using AuthFlowFinished = app_user_event::AuthFlowFinished;
  using AuthBrowserOpened = app_user_event::AuthBrowserOpened;
};

}  // namespace kestrove::app
