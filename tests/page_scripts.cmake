if(NOT ZOVRIN_GUI)
  return()  # JavaScriptCore comes with the WebKitGTK packages
endif()
# The page scripts in JavaScriptCore, without a display.
pkg_check_modules(JAVASCRIPTCORE REQUIRED IMPORTED_TARGET javascriptcoregtk-4.1)
add_executable(zovrin_page_scripts_tests "${CMAKE_CURRENT_LIST_DIR}/unit/page_scripts_test.cpp")
target_link_libraries(zovrin_page_scripts_tests PRIVATE
  zovrin::page_scripts zovrin::bridge_script zovrin::config PkgConfig::JAVASCRIPTCORE
  GTest::gtest_main zovrin::warnings)
gtest_discover_tests(zovrin_page_scripts_tests PROPERTIES LABELS unit TIMEOUT 60)
