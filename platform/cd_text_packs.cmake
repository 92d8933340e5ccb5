# CD-Text packs as a drive returns them, parsed without any library; the CD
# layer links it.
add_library(velunor_platform_cd_text_packs STATIC ${CMAKE_CURRENT_LIST_DIR}/cd_text_packs.cpp)
target_include_directories(velunor_platform_cd_text_packs PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(velunor_platform_cd_text_packs PRIVATE velunor_platform_text_encoding)
velunor_warnings(velunor_platform_cd_text_packs)
