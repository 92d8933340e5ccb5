# Worker threads that their owner can stop at once.
find_package(Threads REQUIRED)
add_library(velunor_platform_threads STATIC ${CMAKE_CURRENT_LIST_DIR}/threads.cpp)
target_include_directories(velunor_platform_threads PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(velunor_platform_threads PUBLIC Threads::Threads)
velunor_warnings(velunor_platform_threads)
