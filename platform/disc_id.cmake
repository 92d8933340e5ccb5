# The MusicBrainz disc ID of a table of contents, over libdiscid's put
# interface; the CD layer links it.
pkg_check_modules(VELUNOR_DISC_ID_DISCID REQUIRED IMPORTED_TARGET libdiscid)

add_library(velunor_platform_disc_id STATIC ${CMAKE_CURRENT_LIST_DIR}/disc_id.cpp)
target_include_directories(velunor_platform_disc_id PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(velunor_platform_disc_id PRIVATE PkgConfig::VELUNOR_DISC_ID_DISCID)
velunor_warnings(velunor_platform_disc_id)
