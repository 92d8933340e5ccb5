# The user's language name, the system version, the temporary and documents
# folders. Qt is linked privately: QLocale names languages and QStandardPaths
# knows the XDG documents folder.
find_package(Qt6 REQUIRED COMPONENTS Core)
add_library(velunor_platform_system STATIC ${CMAKE_CURRENT_LIST_DIR}/system.cpp)
target_include_directories(velunor_platform_system PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(velunor_platform_system PRIVATE Qt6::Core)
velunor_warnings(velunor_platform_system)
