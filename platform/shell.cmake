# The shell's open action: batch files through our interpreter, everything
# else through the desktop (Qt). The interpreter is built with it, and its
# place in this build tree is the fallback for a program that runs from the
# tree rather than from an installation beside it.
find_package(Qt6 REQUIRED COMPONENTS Gui)
add_library(velunor_platform_shell STATIC ${CMAKE_CURRENT_LIST_DIR}/shell.cpp)
target_include_directories(velunor_platform_shell PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(velunor_platform_shell
  PRIVATE velunor_platform_process velunor_platform_gui Qt6::Gui)
target_compile_definitions(velunor_platform_shell PRIVATE
  VELUNOR_BATCH_BUILD_PATH="$<TARGET_FILE:velunor-batch>")
add_dependencies(velunor_platform_shell velunor-batch)
velunor_warnings(velunor_platform_shell)
