# Our batch interpreter: the library holds the line reading, the command
# look-up and the running of a file, so that tests can call them; the
# executable velunor-batch is what the shell's open action starts for a .bat
# or .cmd file. Neither links Qt.
add_library(velunor_platform_batch STATIC
  ${CMAKE_CURRENT_LIST_DIR}/batch/batch_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/batch/command_lookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/batch/batch_runner.cpp)
target_include_directories(velunor_platform_batch PUBLIC ${PROJECT_SOURCE_DIR})
velunor_warnings(velunor_platform_batch)

add_executable(velunor-batch ${CMAKE_CURRENT_LIST_DIR}/batch/main.cpp)
target_link_libraries(velunor-batch PRIVATE velunor_platform_batch)
velunor_warnings(velunor-batch)
