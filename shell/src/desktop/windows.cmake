# Windows and applications: EWMH and ICCCM properties, desktop entries.
target_sources(zovrin_desktop PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/windows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows_entries.cpp)
