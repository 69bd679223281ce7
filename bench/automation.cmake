# The X11 automation backend typing into our GTK fixture program, and its
# reading commands, on a private X server with a window manager.
if(TARGET zovrin_lib AND TARGET desktop_fixture)
  add_executable(automation_bench automation_bench.cpp)
  target_include_directories(automation_bench PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(automation_bench PRIVATE zovrin::lib PkgConfig::GLIB benchmark::benchmark)
  pkg_check_modules(GIO_BENCH REQUIRED IMPORTED_TARGET gio-2.0)
  target_link_libraries(automation_bench PRIVATE PkgConfig::GIO_BENCH)
  zovrin_use_desktop_fixture(automation_bench)
endif()
