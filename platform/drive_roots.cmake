# The file layer's drive roots: what a path beginning with an optical drive's
# letter lists and opens.
add_library(velunor_platform_drive_roots STATIC ${CMAKE_CURRENT_LIST_DIR}/drive_roots.cpp)
target_include_directories(velunor_platform_drive_roots PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(velunor_platform_drive_roots PUBLIC velunor_platform_cd_audio)
velunor_warnings(velunor_platform_drive_roots)
