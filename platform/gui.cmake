# The GUI layer on Qt 6 Widgets. Its headers carry no Qt, so the logic can
# call it while only this library compiles against Qt.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

add_library(velunor_platform_gui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/gui_application.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_box.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gui.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gui_file_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gui_directory_watch.cpp)
target_include_directories(velunor_platform_gui PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(velunor_platform_gui
  PUBLIC velunor_platform_cd
  PRIVATE Qt6::Widgets velunor_platform_drive_roots velunor_platform_cd_audio)
velunor_warnings(velunor_platform_gui)

# What tests do as the user, and what they read off the windows, without
# Qt in the test's own code.
add_library(velunor_platform_gui_testing STATIC ${CMAKE_CURRENT_LIST_DIR}/gui_testing.cpp)
target_include_directories(velunor_platform_gui_testing PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(velunor_platform_gui_testing
  PUBLIC velunor_platform_gui
  PRIVATE Qt6::Widgets Qt6::Test)
velunor_warnings(velunor_platform_gui_testing)
