# Installs the build into a scratch prefix and checks what a desktop needs:
# the program, the icon where the theme looks, and the entry that runs the
# program with one chosen file.
set(prefix "${BUILD_DIR}/install-check")
file(REMOVE_RECURSE "${prefix}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(path bin/lumvane
             share/icons/hicolor/256x256/apps/com.lumvane.tolvari.png
             share/applications/com.lumvane.tolvari.desktop)
  if(NOT EXISTS "${prefix}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(STRINGS "${prefix}/share/applications/com.lumvane.tolvari.desktop" exec REGEX "^Exec=")
if(NOT exec STREQUAL "Exec=lumvane %f")
  message(FATAL_ERROR "the entry must pass one chosen file: ${exec}")
endif()
file(REMOVE_RECURSE "${prefix}")
