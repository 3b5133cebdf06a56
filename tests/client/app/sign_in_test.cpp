// The browser sign-in on the title menu over a fake flow runner: while it waits the title says so
// and how to get out; Sign In and Create Account open the same sign-in's page again instead of
// doing nothing; a browser that could not be opened is named as such, with the opener's words.

#include <gtest/gtest.h>

#include "fakes.hpp"

namespace kestrove::app::testing {
namespace {

using auth_client::AuthScreen;

constexpr std::string_view kLoginHint = "Press Escape to cancel, or choose Sign In to open the page again.";
constexpr std::string_view kSignupHint = "Press Escape to cancel, or choose Create Account to open the page again.";

// The app on the title menu after the start-up check found no remembered sign-in.
class SignInScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    h.start();
    h.app->user_event(h.loop, AppUserEvent::AuthFlowFinished{1, AuthFlowCompletion{AuthFlowCompletion::NoSavedSession{}}});
    ASSERT_FALSE(h.app->auth_flow);
  }
  hud::UiState& ui() { return h.renderer().ui_state; }
  void menu(hud::MenuAction action) { h.app->handle_menu_action(h.loop, action, 0); }
  void opened(std::uint64_t flow) { h.app->user_event(h.loop, AppUserEvent::AuthBrowserOpened{flow}); }
  // What the title shows: status and hint.
  std::pair<std::optional<std::string>, std::optional<std::string>> title() {
    EXPECT_EQ(ui().screen, hud::UiScreen::Title);
    return {ui().menu_status, ui().menu_hint};
  }

  AppHarness h;
};

TEST_F(SignInScreen, WhileItWaitsTheTitleSaysHowToCancelAndSignInOpensThePageAgain) {
  menu(hud::MenuAction::SignIn);
  ASSERT_EQ(h.auth->workers.size(), 2u);
  const std::shared_ptr<WorkerRecord> worker = h.auth->workers[1];
  EXPECT_EQ(worker->request.kind, AuthFlowKind::browser(AuthScreen::Login));
  using Shown = std::pair<std::optional<std::string>, std::optional<std::string>>;
  EXPECT_EQ(title(), (Shown{"Opening the sign-in portal in your browser…", std::string(kLoginHint)}));

  // While the page is on its way, a second click (a double click) asks for nothing more.
  menu(hud::MenuAction::SignIn);
  EXPECT_TRUE(worker->reopened.empty());
  opened(2);
  EXPECT_EQ(title(), (Shown{"Finish sign-in in your browser, then return to Kestrove.", std::string(kLoginHint)}));

  // The player closed the page: Sign In opens it again, in the same sign-in.
  menu(hud::MenuAction::SignIn);
  EXPECT_EQ(worker->reopened, std::vector<AuthScreen>{AuthScreen::Login});
  EXPECT_EQ(h.auth->workers.size(), 2u);
  EXPECT_FALSE(worker->cancelled);
  EXPECT_EQ(title(), (Shown{"Opening the sign-in portal in your browser…", std::string(kLoginHint)}));
  opened(2);
  EXPECT_EQ(title(), (Shown{"Finish sign-in in your browser, then return to Kestrove.", std::string(kLoginHint)}));

  // Create Account opens the signup page of the same sign-in.
  menu(hud::MenuAction::CreateAccount);
  EXPECT_EQ(worker->reopened, (std::vector<AuthScreen>{AuthScreen::Login, AuthScreen::Signup}));
  EXPECT_EQ(title(), (Shown{"Opening account creation in your browser…", std::string(kSignupHint)}));
  opened(2);
  EXPECT_EQ(title(),
            (Shown{"Finish creating your account in your browser, then return to Kestrove.", std::string(kSignupHint)}));

  // Play still waits for the browser; the settings menu and back keep the status and the hint.
  menu(hud::MenuAction::Play);
  EXPECT_EQ(h.auth->workers.size(), 2u);
  menu(hud::MenuAction::Settings);
  menu(hud::MenuAction::Back);
  EXPECT_EQ(title().second, std::string(kSignupHint));
  const hud::HudLayout layout = *ui().screen_layout(1280, 720);
  EXPECT_EQ(std::get<hud::HudElement::Text>(layout.elements().back()).text, kSignupHint);

  // Escape, as the hint says, cancels it.
  h.key(window::KeyCode::Escape);
  EXPECT_TRUE(worker->cancelled);
  EXPECT_EQ(title(), (Shown{"Browser sign-in cancelled. Try again.", std::nullopt}));
  // The next Sign In is a new sign-in.
  menu(hud::MenuAction::SignIn);
  EXPECT_EQ(h.auth->workers.size(), 3u);
}

TEST_F(SignInScreen, ABrowserThatCouldNotBeOpenedIsNamedWithTheOpenersWords) {
  struct Case {
    std::string error;
    std::string status;
  };
  const Case cases[] = {
      {"open the account portal in the browser: xdg-open exited with status 4",
       "Your browser could not be opened (xdg-open exited with status 4). Try again."},
      {"open the account portal in the browser: could not start xdg-open: No such file or directory",
       "Your browser could not be opened (could not start xdg-open: No such file or directory). Try again."},
      {"authentication timed out waiting for the browser callback", "Browser sign-in failed or timed out. Try again."},
      {"exchange native authorization code: open the account portal in the browser: x",
       "Browser sign-in failed or timed out. Try again."},
  };
  std::uint64_t flow = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    menu(hud::MenuAction::SignIn);
    ASSERT_TRUE(h.app->auth_flow);
    flow = h.app->auth_flow->flow_id;
    h.app->user_event(h.loop, AppUserEvent::AuthFlowFinished{flow, c.error});
    EXPECT_FALSE(h.app->auth_flow);
    EXPECT_EQ(ui().menu_status, c.status);
    EXPECT_FALSE(ui().menu_hint);
  }
}

}  // namespace
}  // namespace kestrove::app::testing
