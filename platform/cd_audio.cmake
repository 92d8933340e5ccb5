# The CD layer: drive letters and CD devices over libcdio and libiso9660, the
# disc's own facts with its disc ID.
pkg_check_modules(VELUNOR_CD_AUDIO_CDIO REQUIRED IMPORTED_TARGET libcdio libiso9660)

add_library(velunor_platform_cd_audio STATIC ${CMAKE_CURRENT_LIST_DIR}/cd_audio.cpp)
target_include_directories(velunor_platform_cd_audio PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(velunor_platform_cd_audio
  PUBLIC velunor_platform_cd
  PRIVATE PkgConfig::VELUNOR_CD_AUDIO_CDIO velunor_platform_disc_id velunor_platform_cd_text_packs
          velunor_platform_text_encoding)
velunor_warnings(velunor_platform_cd_audio)
