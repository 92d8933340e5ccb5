#The user's language name, the system version and the temporary directory.
#Qt is linked privately : only the language look - up uses it, for QLocale.
find_package(Qt6 REQUIRED COMPONENTS Core)
    add_library(velunor_platform_system STATIC ${CMAKE_CURRENT_LIST_DIR} / system.cpp)
        target_include_directories(velunor_platform_system PUBLIC ${PROJECT_SOURCE_DIR})
            target_link_libraries(velunor_platform_system PRIVATE Qt6::Core)
                velunor_warnings(velunor_platform_system)
