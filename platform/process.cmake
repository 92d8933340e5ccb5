# Child programs started with posix_spawn, their output drained by a thread.
find_package(Threads REQUIRED)
add_library(velunor_platform_process STATIC ${CMAKE_CURRENT_LIST_DIR}/process.cpp)
target_include_directories(velunor_platform_process PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(velunor_platform_process PUBLIC Threads::Threads)
velunor_warnings(velunor_platform_process)
