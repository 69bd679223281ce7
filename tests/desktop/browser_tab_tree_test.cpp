// The front-tab reader against applications on a real accessibility bus that
// answer from trees we describe: which frame and which document it takes,
// what it reads from them, and how it passes over a browser that hangs,
// loses its objects or has no end.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop/browser_tab_fake_app.hpp"
#include "shell/desktop/browser_tab.hpp"
#include "support/desktop_session.hpp"

namespace {

using fake_atspi::Node;
using shell::desktop::browser_front_tab;

Node frame(std::vector<std::string> children, bool active = false, std::string name = "Page - Browser") {
  Node n;
  n.role = ATSPI_ROLE_FRAME;
  if (active) n.states.push_back(ATSPI_STATE_ACTIVE);
  n.name = std::move(name);
  n.children = std::move(children);
  return n;
}

Node document(std::string name, std::map<std::string, std::string> attributes, std::vector<std::string> children = {}) {
  Node n;
  n.role = ATSPI_ROLE_DOCUMENT_WEB;
  n.name = std::move(name);
  n.document = std::move(attributes);
  n.children = std::move(children);
  return n;
}

Node panel(std::vector<std::string> children) {
  Node n;
  n.children = std::move(children);
  return n;
}

Node hidden(Node n) {
  n.states.clear();
  return n;
}

Node application(std::vector<std::string> children) {
  Node n;
  n.role = ATSPI_ROLE_APPLICATION;
  n.children = std::move(children);
  return n;
}

class BrowserTabTree : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("AT_SPI_BUS_ADDRESS"); }

  // An application of this name on the desktop, with `nodes` besides its root.
  std::unique_ptr<fake_atspi::Application> start(const std::string& name, std::map<std::string, Node> nodes,
                                                 int endless_fanout = 0) {
    nodes["root"].name = name;
    return std::make_unique<fake_atspi::Application>(a11y_.address(), std::move(nodes), endless_fanout);
  }

  std::string reply(const std::vector<std::string>& names) {
    auto r = browser_front_tab(names);
    return r ? *r : "error: " + r.error();
  }

  e2e::PrivateDisplay display_{false};
  e2e::PrivateBus bus_;
  e2e::AccessibilityBus a11y_{bus_};
};

TEST_F(BrowserTabTree, FrameAndDocumentChoice) {
  struct Case {
    const char* what;
    std::map<std::string, Node> nodes;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back({"the active frame before an earlier showing one",
                   {{"root", application({"f1", "f2"})},
                    {"f1", frame({"d1"})},
                    {"d1", document("One", {{"URI", "https://one.example/"}})},
                    {"f2", frame({"d2"}, true)},
                    {"d2", document("Two", {{"URI", "https://two.example/"}})}},
                   "https://two.example/|||Two"});
  cases.push_back({"without an active frame, the first showing frame whose document has an address",
                   {{"root", application({"f0", "f1", "f2", "f3"})},
                    {"f0", hidden(frame({"d0"}))},
                    {"d0", document("Hidden window", {{"URI", "https://zero.example/"}})},
                    {"f1", frame({"d1"})},
                    {"d1", document("", {{"URI", ""}})},  // Chromium keeps such frames
                    {"f2", frame({"d2"})},
                    {"d2", document("Two", {{"URI", "https://two.example/"}})},
                    {"f3", frame({"d3"})},
                    {"d3", document("Three", {{"URI", "https://three.example/"}})}},
                   "https://two.example/|||Two"});
  cases.push_back({"the visible tab's document, not a hidden tab's listed before it",
                   {{"root", application({"f"})},
                    {"f", frame({"tabs"}, true)},
                    {"tabs", panel({"t1", "t2"})},
                    {"t1", hidden(panel({"d1"}))},
                    {"d1", hidden(document("Background", {{"DocURL", "https://background.example/"}}))},
                    {"t2", panel({"d2"})},
                    {"d2", document("Front", {{"DocURL", "https://front.example/"}})}},
                   "https://front.example/|||Front"});
  cases.push_back({"the top-level document, not its iframe's",
                   {{"root", application({"f"})},
                    {"f", frame({"p"}, true)},
                    {"p", panel({"top"})},
                    {"top", document("Top", {{"DocURL", "https://top.example/"}}, {"inner"})},
                    {"inner", document("Inner", {{"DocURL", "https://inner.example/"}})}},
                   "https://top.example/|||Top"});
  cases.push_back({"an untitled page in Chromium: the window's name without the browser's",
                   {{"root", application({"f"})},
                    {"f", frame({"d"}, true, "untitled.html - Chromium")},
                    {"d", document("", {{"URI", "file:///tmp/untitled.html"}})}},
                   "file:///tmp/untitled.html|||untitled.html"});
  cases.push_back({"an untitled page in Firefox: the window has only the browser's name",
                   {{"root", application({"f"})},
                    {"f", frame({"d"}, true, "Mozilla Firefox")},
                    {"d", document("", {{"DocURL", "file:///tmp/untitled.html"}})}},
                   "file:///tmp/untitled.html|||"});
  cases.push_back({"address and title unchanged",
                   {{"root", application({"f"})},
                    {"f", frame({"d"}, true)},
                    {"d", document("a ||| b \"q\" <é> \\ 東京", {{"DocURL", "https://x.example/?q=|||&r=\"'"}})}},
                   "https://x.example/?q=|||&r=\"'|||a ||| b \"q\" <é> \\ 東京"});
  cases.push_back({"only frames are windows: an active dialog is passed over",
                   {{"root", application({"dialog", "f"})},
                    {"dialog",
                     [] {
                       Node n = panel({"dd"});
                       n.role = ATSPI_ROLE_DIALOG;
                       n.states.push_back(ATSPI_STATE_ACTIVE);
                       return n;
                     }()},
                    {"dd", document("Dialog", {{"DocURL", "https://dialog.example/"}})},
                    {"f", frame({"d"})},
                    {"d", document("Page", {{"DocURL", "https://page.example/"}})}},
                   "https://page.example/|||Page"});
  cases.push_back({"a document without an address is no tab",
                   {{"root", application({"f"})},
                    {"f", frame({"d"}, true)},
                    {"d", document("Nothing", {{"MimeType", "text/html"}})}},
                   ""});

  int n = 0;
  for (auto& c : cases) {
    const std::string name = "Browser Case" + std::to_string(n++);
    auto app = start(name, std::move(c.nodes));
    EXPECT_EQ(reply({name}), c.expected) << c.what;
  }
}

TEST_F(BrowserTabTree, BrowsersAreAskedInTheGivenOrder) {
  auto first = start("First", {{"root", application({"f"})},
                               {"f", frame({"d"}, true)},
                               {"d", document("First page", {{"URI", "https://first.example/"}})}});
  auto second = start("Second", {{"root", application({"f"})},
                                 {"f", frame({"d"}, true)},
                                 {"d", document("Second page", {{"URI", "https://second.example/"}})}});
  auto other = start("Text editor", {{"root", application({"f"})},
                                     {"f", frame({"d"}, true)},
                                     {"d", document("Notes", {{"URI", "file:///notes.txt"}})}});
  EXPECT_EQ(reply({"First", "Second"}), "https://first.example/|||First page");
  EXPECT_EQ(reply({"Second", "First"}), "https://second.example/|||Second page");
  EXPECT_EQ(reply({"Absent", "Second"}), "https://second.example/|||Second page");
  EXPECT_EQ(reply({"Absent"}), "");
  // The desktop holds applications, none of them a browser asked for.
  EXPECT_EQ(reply(shell::desktop::browser_names()), "");
}

// A browser that does not answer, one whose objects vanish while read, and
// one whose tree has no end are each passed over for the next.
TEST_F(BrowserTabTree, FailingBrowsersArePassedOver) {
  Node stuck = frame({}, true);
  stuck.fault = Node::Fault::hang;
  auto hung = start("Hung", {{"root", application({"f"})}, {"f", stuck}});
  Node gone = frame({}, true);
  gone.fault = Node::Fault::vanish;
  auto vanishing = start("Vanishing", {{"root", application({"f"})}, {"f", gone}});
  auto endless = start("Endless", {{"root", application({"f"})}, {"f", frame({"endless"}, true)}}, 30);
  auto working = start("Working", {{"root", application({"f"})},
                                   {"f", frame({"d"}, true)},
                                   {"d", document("Page", {{"URI", "https://working.example/"}})}});

  EXPECT_EQ(reply({"Hung", "Working"}), "https://working.example/|||Page");
  EXPECT_EQ(reply({"Vanishing", "Working"}), "https://working.example/|||Page");
  EXPECT_EQ(reply({"Endless", "Working"}), "https://working.example/|||Page");
  // The walk stops long before the time each browser is given runs out.
  EXPECT_LT(endless->calls(), 2500);
}

}  // namespace
