// The sign-in flows as the application runs them: the events their workers post, what a
// finished flow shows, and the menu's starts of a flow.
//
// So far only the remembered-sign-in check at start-up is followed through (its outcome decides
// the title menu's choices); the browser sign-in, playing and forgetting the remembered session
// and connecting with a ticket are filled in by the connected-play work.

#include "client/app/app.hpp"

#include "core/log.hpp"

namespace kestrove::app {

void KestroveApp::user_event(LoopControl&, AppUserEvent event) {
  if (auto* finished = std::get_if<AppUserEvent::AuthFlowFinished>(&event)) {
    // A cancelled or superseded flow's last event changes nothing.
    if (!auth_flow || auth_flow->flow_id != finished->flow_id) return;
    AuthFlowTask flow = std::move(*auth_flow);
    auth_flow.reset();
    flow.worker->join();
    finish_authentication(flow, std::move(finished->result));
  }
}

void KestroveApp::finish_authentication(const AuthFlowTask& flow, std::variant<AuthFlowCompletion, std::string> result) {
  if (auto* error = std::get_if<std::string>(&result)) {
    log::warn(kLogTarget, "authentication flow did not complete",
              {{"error", *error}, {"flow.kind", flow.kind.debug_name()}});
    return;
  }
  const auto& completion = std::get<AuthFlowCompletion>(result);
  if (std::holds_alternative<AuthFlowCompletion::SavedSessionFound>(completion) ||
      std::holds_alternative<AuthFlowCompletion::NoSavedSession>(completion)) {
    if (renderer) {
      renderer->ui().remembered_sign_in = std::holds_alternative<AuthFlowCompletion::SavedSessionFound>(completion);
      renderer->show_menu();
    }
    request_redraw();
  }
}

void KestroveApp::begin_authentication(auth_client::AuthScreen) {}

void KestroveApp::begin_saved_session_play() {}

void KestroveApp::forget_saved_login() {}

}  // namespace kestrove::app
