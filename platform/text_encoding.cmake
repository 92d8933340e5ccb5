# UTF-8 and Latin-1 texts, without any library: the CD layer reads disc texts
# with it, the test disc generator writes them.
add_library(velunor_platform_text_encoding STATIC ${CMAKE_CURRENT_LIST_DIR}/text_encoding.cpp)
target_include_directories(velunor_platform_text_encoding PUBLIC ${PROJECT_SOURCE_DIR})
velunor_warnings(velunor_platform_text_encoding)
