# libFuzzer targets (STEADIFY_FUZZ=ON, clang): built and run by bench/fuzz.sh,
# never part of the test suite. The seed corpora are the folders beside
# this file.
foreach(target option_parser_fuzz transcode_dry_run_fuzz transcode_run_fuzz)
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp)
  target_compile_options(${target} PRIVATE ${STEADIFY_WARNINGS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
endforeach()
target_link_libraries(option_parser_fuzz PRIVATE steadify_core)
target_link_libraries(transcode_dry_run_fuzz PRIVATE steadify_cli_commands)
target_link_libraries(transcode_run_fuzz PRIVATE steadify_core)
