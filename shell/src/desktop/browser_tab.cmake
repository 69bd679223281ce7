# The front tab of a running browser, read from the accessibility tree over
# D-Bus (GIO); libatspi's header gives the roles, states and names.
target_sources(zovrin_desktop PRIVATE ${CMAKE_CURRENT_LIST_DIR}/browser_tab_linux.cpp)
