# The committed pictures of the Windows window equal what app/gui/skin.cpp draws now.
if(NOT WIN32 AND TARVEX_GUI)
  tarvex_test(NAME skin_art_test LABELS gui
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/skin_art_test.cpp LIBS tarvex_skin_art)
  target_compile_definitions(skin_art_test PRIVATE
    TARVEX_ART_DIR="${PROJECT_SOURCE_DIR}/app/win32/art")
  set_property(TEST skin_art_test APPEND PROPERTY ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endif()
