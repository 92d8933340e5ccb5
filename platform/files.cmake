# Private directories, whole-file writes, moves, replacements and recursive
# deletion, on POSIX calls.
add_library(velunor_platform_files STATIC ${CMAKE_CURRENT_LIST_DIR}/files.cpp)
target_include_directories(velunor_platform_files PUBLIC ${PROJECT_SOURCE_DIR})
velunor_warnings(velunor_platform_files)
