# Zovrin's webview beside a bare WebKitGTK program: page-to-native round
# trip, process start to the first answered call, resident memory.
# bench/run_webview_bench.sh runs them under a virtual display.
if(TARGET zovrin_lib)
  add_executable(bare_webview bare_webview.cpp)
  target_link_libraries(bare_webview PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT zovrin::warnings)
  add_executable(zovrin_webview zovrin_webview.cpp)
  target_link_libraries(zovrin_webview PRIVATE zovrin::lib PkgConfig::GTK3 PkgConfig::WEBKIT zovrin::warnings)
  add_executable(webview_bench webview_bench.cpp)
  target_link_libraries(webview_bench PRIVATE zovrin::warnings)
  target_compile_definitions(webview_bench PRIVATE
    ZOVRIN_PROBE="$<TARGET_FILE:zovrin_webview>" BARE_PROBE="$<TARGET_FILE:bare_webview>")
  add_dependencies(webview_bench zovrin_webview bare_webview)
endif()
