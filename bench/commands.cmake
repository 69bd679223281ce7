# run_script against a tool that exits at once, beside a bare posix_spawn
# and wait of the same tool.
find_package(benchmark REQUIRED)
if(TARGET zovrin_lib)
  add_executable(exit_at_once exit_at_once.cpp)
  add_executable(zovrin_command_bench commands_bench.cpp)
  target_link_libraries(zovrin_command_bench PRIVATE zovrin::lib benchmark::benchmark zovrin::warnings)
  target_compile_definitions(zovrin_command_bench PRIVATE
    EXIT_AT_ONCE="$<TARGET_FILE:exit_at_once>"
    FAKE_TOOL_SCRIPT="${PROJECT_SOURCE_DIR}/tests/fixtures/fake_tool.sh")
  add_dependencies(zovrin_command_bench exit_at_once)
endif()
