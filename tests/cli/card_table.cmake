# The card images of the end-to-end tests and the project's table of them, with the files
# and runs they need: a library the tests and the card-table benchmark both link. Included
# (once) after tests/support/process.cmake, where quorvane-cli is a target.
if(TARGET quorvane_card_table)
  return()
endif()
find_package(GTest REQUIRED)
add_library(quorvane_card_table STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CardImage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CardTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CliTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ExFatImage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PartitionTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WavBuilder.cpp
)
target_include_directories(quorvane_card_table PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(quorvane_card_table PUBLIC quorvane_test_process GTest::gtest)
target_compile_definitions(quorvane_card_table PRIVATE
  QUORVANE_CLI="$<TARGET_FILE:quorvane-cli>"
  QUORVANE_TEST_VERSION="${PROJECT_VERSION}")
