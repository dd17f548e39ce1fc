# quorvane-dialog-bench: a repair through the dialog against quorvane-cli on the same file.
# Included from bench/CMakeLists.txt; needs the dialog, so it is left out without it.
if(NOT TARGET quorvane_ui)
  return()
endif()
find_package(CLI11 CONFIG REQUIRED)
add_executable(quorvane-dialog-bench ${CMAKE_CURRENT_LIST_DIR}/dialog_vs_cli.cpp)
target_link_libraries(quorvane-dialog-bench PRIVATE quorvane_ui quorvane_wav_fixture CLI11::CLI11)
target_compile_definitions(quorvane-dialog-bench PRIVATE
  QUORVANE_BENCH_CLI="$<TARGET_FILE:quorvane-cli>")
add_dependencies(quorvane-dialog-bench quorvane-cli)
