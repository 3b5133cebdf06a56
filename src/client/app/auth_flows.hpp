#pragma once
// The bodies of the sign-in flows, run on their worker thread. Each ends by posting exactly one
// AppUserEvent::AuthFlowFinished with its flow id; when the event loop has ended, the post is
// refused and the result dropped.

#include "client/app/ports.hpp"
#include "net/auth_client/callback_listener.hpp"

namespace kestrove::app {

void run_auth_flow(const AuthFlowRequest& request, auth_client::CancelReceiver& cancel);

}  // namespace kestrove::app
