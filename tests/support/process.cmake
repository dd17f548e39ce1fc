# Test helpers that run other programs: a subprocess runner, a program on a terminal of
# its own and a quorvane-failfs (or quorvane-foldfs) mount.
# Included (once) by the test folders that need them, after tests/fusefail is added, so
# the mount knows where the file system's binary is.
if(TARGET quorvane_test_process)
  return()
endif()
add_library(quorvane_test_process STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Subprocess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FailingMount.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PtyProcess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RenderedSound.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScreenLines.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UDisksMock.cpp
)
target_include_directories(quorvane_test_process PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(quorvane_test_process PRIVATE
  QUORVANE_UDISKS_MOCK="${CMAKE_CURRENT_LIST_DIR}/udisks2-mock.py")
if(TARGET quorvane-failfs)
  target_compile_definitions(quorvane_test_process PRIVATE
    QUORVANE_FAILFS="$<TARGET_FILE:quorvane-failfs>")
  add_dependencies(quorvane_test_process quorvane-failfs)
endif()
if(TARGET quorvane-foldfs)
  target_compile_definitions(quorvane_test_process PRIVATE
    QUORVANE_FOLDFS="$<TARGET_FILE:quorvane-foldfs>")
  add_dependencies(quorvane_test_process quorvane-foldfs)
endif()
