/*
 * Checks the handlers that turn desktop events into window actions: deep links, tray input, the
 * close request and a second launch. The link classifier is tested on plain strings. The handlers
 * run against a FakeApp, which keeps window operations, emitted events and exits as text lines, so
 * comparing the whole list catches an extra or misplaced call as well as a missing one. Table
 * tests make a new fake for each row, because the lines of one fake add up.
 */
#include "app/handlers.hpp"

#include <gtest/gtest.h>

#include "app/deep_link.hpp"
#include "runtime/fake_app.hpp"

namespace corvane {
namespace {

using testing::FakeApp;
using Lines = std::vector<std::string>;

// Order counts: the lists are compared exactly, so swapping two of these steps fails the tests
// that use it.
const Lines kShown{"show main", "unminimize main", "focus main"};

TEST(DeepLink, Classification) {
  struct Case {
    const char* link;
    DeepLinkKind kind;
  };
  const Case cases[] = {
      {"zodedaz://login", DeepLinkKind::sign_in_page},
      {"zodedaz://LOGIN", DeepLinkKind::sign_in_page},
      {"zodedaz://Login/page?next=x#frag", DeepLinkKind::sign_in_page},
      {"zodedaz://login:8080", DeepLinkKind::sign_in_page},
      {"zodedaz://user@login", DeepLinkKind::sign_in_page},
      {"ZODEDAZ://login", DeepLinkKind::sign_in_page},
      {"zodedaz://auth/callback?token=abc", DeepLinkKind::other},
      {"zodedaz://logins", DeepLinkKind::other},
      {"zodedaz:login", DeepLinkKind::other},  // no "//": no host
      {"zodedaz://", DeepLinkKind::other},
      {"zodedaz:///login", DeepLinkKind::other},
      {"not a url", DeepLinkKind::other},
      {"", DeepLinkKind::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(classify_deep_link(c.link), c.kind);
  }
}

TEST(Handlers, ShowMainWindowTriesEveryStepAndNeedsTheWindow) {
  FakeApp app;
  // Even with failing window operations all three lines are expected: a failed show must not keep
  // the later steps from being tried.
  app.window_ops_fail = true;
  show_main_window(app);
  EXPECT_EQ(app.lines(), kShown);

  FakeApp empty;
  empty.window_present = false;
  show_main_window(empty);
  on_second_instance(empty, {{"corvane-app"}, "/"});
  EXPECT_TRUE(empty.lines().empty());
}

TEST(Handlers, TrayMenuAndIconEvents) {
  struct MenuCase {
    const char* id;
    Lines expected;
  };
  // Ids are matched with their case, so "Show" does nothing, and neither does an empty id.
  const MenuCase menu[] = {{"show", kShown}, {"quit", {"exit 0"}}, {"Show", {}}, {"", {}}};
  for (const auto& c : menu) {
    SCOPED_TRACE(c.id);
    FakeApp app;
    on_tray_menu_event(app, c.id);
    EXPECT_EQ(app.lines(), c.expected);
  }
  struct IconCase {
    const char* what;
    TrayIconEvent event;
    bool shows;
  };
  // Only the release of the left button counts, so the press and release of one click show the
  // window once. The last two rows also carry left and up, which shows that the event's kind is
  // checked and not just its button and state.
  const IconCase icon[] = {
      {"left up", {TrayIconEventKind::click, MouseButton::left, ButtonState::up}, true},
      {"left down", {TrayIconEventKind::click, MouseButton::left, ButtonState::down}, false},
      {"right up", {TrayIconEventKind::click, MouseButton::right, ButtonState::up}, false},
      {"middle up", {TrayIconEventKind::click, MouseButton::middle, ButtonState::up}, false},
      {"double click", {TrayIconEventKind::double_click, MouseButton::left, ButtonState::up}, false},
      {"pointer enter", {TrayIconEventKind::enter, MouseButton::left, ButtonState::up}, false},
  };
  for (const auto& c : icon) {
    SCOPED_TRACE(c.what);
    FakeApp app;
    on_tray_icon_event(app, c.event);
    EXPECT_EQ(app.lines(), c.shows ? kShown : Lines{});
  }
}

TEST(Handlers, CloseRequestHidesAndCancels) {
  FakeApp app;
  // The handler answers through the event it is given: prevent_close starts false in both events
  // and may turn true only for the close request.
  WindowEvent close{WindowEventKind::close_requested, false};
  hide_window_on_close(app, "main", close);
  EXPECT_TRUE(close.prevent_close);
  WindowEvent focus{WindowEventKind::focused, false};
  hide_window_on_close(app, "main", focus);
  EXPECT_FALSE(focus.prevent_close);
  EXPECT_EQ(app.lines(), (Lines{"hide main"}));
}

TEST(Handlers, DeepLinkUrls) {
  struct Case {
    const char* what;
    std::vector<std::string> urls;
    Lines expected;
    std::vector<std::string> sign_in;
  };
  Lines login = kShown;
  // The window is brought up before the event is emitted. Two sign-in links in one delivery repeat
  // the whole sequence; they are not merged.
  login.push_back("emit zodedaz-open-login null");
  Lines twice = login;
  twice.insert(twice.end(), login.begin(), login.end());
  const Case cases[] = {
      {"sign-in page", {"zodedaz://login"}, login, {}},
      {"capital scheme and host", {"ZODEDAZ://LOGIN?x=1"}, login, {}},
      {"other scheme skipped", {"https://login", "mailto:login"}, {}, {}},
      {"other link goes to sign-in, window stays", {"zodedaz://auth?code=1"}, {}, {"zodedaz://auth?code=1"}},
      {"link without host", {"zodedaz:token"}, {}, {"zodedaz:token"}},
      {"in order", {"zodedaz://login", "zodedaz://cb", "zodedaz://login"}, twice, {"zodedaz://cb"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeApp app;
    std::vector<std::string> handed;
    // Links handed on are kept apart from the app's lines, so each list proves its own order, but
    // not how the two interleave.
    handle_deep_link_urls(app, c.urls, [&](AppHandle&, std::string link) { handed.push_back(std::move(link)); });
    EXPECT_EQ(app.lines(), c.expected);
    EXPECT_EQ(handed, c.sign_in);
  }
}

}  // namespace
}  // namespace corvane
