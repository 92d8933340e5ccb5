# The process look-up over /proc that ends an encoder by its executable's name.
add_library(velunor_platform_process_lookup STATIC ${CMAKE_CURRENT_LIST_DIR}/process_lookup.cpp)
target_include_directories(velunor_platform_process_lookup PUBLIC ${PROJECT_SOURCE_DIR})
velunor_warnings(velunor_platform_process_lookup)
