# Clipboard text between the page and other programs, byte for byte, on X
# servers of the tests' own; notification text as a notification service
# with and without body markup receives it, on session buses of their own.
if(TARGET zovrin_lib)
  add_executable(zovrin_clipboard_notification_tests e2e/harness.cpp e2e/clipboard_bytes_test.cpp
    e2e/notification_markup_test.cpp)
  target_link_libraries(zovrin_clipboard_notification_tests PRIVATE zovrin::lib PkgConfig::GTK3 PkgConfig::WEBKIT
    GTest::gtest_main GTest::gmock zovrin::warnings)
  get_target_property(_clip_notify_defs zovrin_e2e_tests COMPILE_DEFINITIONS)
  target_compile_definitions(zovrin_clipboard_notification_tests PRIVATE ${_clip_notify_defs})
  gtest_discover_tests(zovrin_clipboard_notification_tests PROPERTIES LABELS e2e TIMEOUT 120 DISCOVERY_TIMEOUT 60)
endif()
