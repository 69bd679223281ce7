// The components the program registers, in the order it registers them,
// and what the start-up options change of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zovrin/run.hpp"

namespace {

using ::testing::ElementsAre;

class Named final : public shell::Component {
 public:
  explicit Named(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  shell::Result<void> initialize(shell::Application&) override { return {}; }

 private:
  std::string name_;
};

TEST(ComponentOrder, TheTenComponentsInTheirOrderThenTheTray) {
  EXPECT_THAT(zovrin::application_builder().component_names(),
              ElementsAre("single-instance", "deep-link", "notification", "clipboard-manager", "global-shortcut",
                          "updater", "dialog", "shell", "autostart", "os", "tray"));
}

TEST(ComponentOrder, AComponentOfAProgramNameTakesItsPlaceAndOthersFollowTheTray) {
  zovrin::StartOptions options;
  options.single_instance = false;
  options.components = {std::make_shared<Named>("extra"), std::make_shared<Named>("updater")};
  EXPECT_THAT(zovrin::application_builder(std::move(options)).component_names(),
              ElementsAre("deep-link", "notification", "clipboard-manager", "global-shortcut", "updater", "dialog",
                          "shell", "autostart", "os", "tray", "extra"));
}

}  // namespace
