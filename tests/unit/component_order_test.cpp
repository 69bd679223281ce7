// The components the program registers, in the order it registers them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zovrin/run.hpp"

namespace {

TEST(ComponentOrder, TheTenComponentsInTheirOrderThenTheTray) {
  EXPECT_THAT(zovrin::application_builder().component_names(),
              ::testing::ElementsAre("single-instance", "deep-link", "notification", "clipboard-manager",
                                     "global-shortcut", "updater", "dialog", "shell", "autostart", "os", "tray"));
}

}  // namespace
