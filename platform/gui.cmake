# The GUI layer on Qt 6 Widgets. Its headers carry no Qt, so the logic can
# call it while only this library compiles against Qt.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

add_library(velunor_platform_gui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/gui_application.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_box.cpp)
target_include_directories(velunor_platform_gui PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(velunor_platform_gui PRIVATE Qt6::Widgets)
velunor_warnings(velunor_platform_gui)
