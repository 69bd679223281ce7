# The page scripts, embedded as text for injection:
#   zovrin_page_scripts  - the shell's ten page API scripts (shell/page_scripts.hpp)
#   zovrin_bridge_script - the application's bridge script (zovrin/bridge_script.hpp)
set(_zovrin_js_dir "${CMAKE_CURRENT_LIST_DIR}")

add_library(zovrin_page_scripts STATIC "${_zovrin_js_dir}/page_scripts.cpp")
target_include_directories(zovrin_page_scripts PUBLIC "${_zovrin_js_dir}/include")
target_link_libraries(zovrin_page_scripts PRIVATE zovrin::warnings)
# Injection order; page_scripts.cpp lists the same names in the same order.
foreach(_script IN ITEMS core autostart clipboard deep_link dialog global_shortcut notification os shell updater)
  zovrin_embed(zovrin_page_scripts zovrin_js_${_script} "${_zovrin_js_dir}/${_script}.js")
endforeach()
add_library(zovrin::page_scripts ALIAS zovrin_page_scripts)

set(_zovrin_bridge_dir "${PROJECT_SOURCE_DIR}/src/bridge")
add_library(zovrin_bridge_script STATIC "${_zovrin_bridge_dir}/bridge_script.cpp")
target_include_directories(zovrin_bridge_script PUBLIC "${_zovrin_bridge_dir}/include")
target_link_libraries(zovrin_bridge_script PRIVATE zovrin::warnings)
zovrin_embed(zovrin_bridge_script zovrin_bridge_js "${PROJECT_SOURCE_DIR}/assets/bridge.js")
add_library(zovrin::bridge_script ALIAS zovrin_bridge_script)
