# The components behind the page API that the shell adds to the ones above:
# opening addresses with the system, and the operating system's name and
# version.
target_sources(zovrin_shell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/shell_open_component.cpp
  ${CMAKE_CURRENT_LIST_DIR}/os_info_component.cpp)
