# Keys and text through XTest, with our own keyboard-map handling;
# libxkbcommon converts between keysyms and Unicode.
pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
target_sources(zovrin_desktop PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/keyboard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keyboard_text.cpp)
target_link_libraries(zovrin_desktop PRIVATE PkgConfig::XKBCOMMON)
