# `cmake --build build-win --target installer` makes
# build-win/LumvaneSetup-<version>.exe with Debian's makensis around the built
# lumvane.exe. Its Wine test (test-installer.sh) runs from ctest.
find_program(LUMVANE_MAKENSIS makensis REQUIRED)
find_program(LUMVANE_CONVERT NAMES convert REQUIRED)

# The installer's and uninstaller's icon, from the application's image.
set(icon "${CMAKE_CURRENT_BINARY_DIR}/setup.ico")
add_custom_command(
  OUTPUT "${icon}"
  COMMAND "${LUMVANE_CONVERT}" "${CMAKE_SOURCE_DIR}/host/icons/lumvane.png"
          -define icon:auto-resize=256,48,32,16 "${icon}"
  DEPENDS "${CMAKE_SOURCE_DIR}/host/icons/lumvane.png"
  VERBATIM)

# The program ships without its debug information (15 MB of the 16).
set(shipped_exe "${CMAKE_CURRENT_BINARY_DIR}/lumvane.exe")
add_custom_command(
  OUTPUT "${shipped_exe}"
  COMMAND "${CMAKE_STRIP}" --strip-debug -o "${shipped_exe}" "$<TARGET_FILE:lumvane>"
  DEPENDS lumvane
  VERBATIM)

set(setup "${CMAKE_BINARY_DIR}/LumvaneSetup-${PROJECT_VERSION}.exe")
set(script "${CMAKE_CURRENT_SOURCE_DIR}/windows/lumvane.nsi")
add_custom_command(
  OUTPUT "${setup}"
  COMMAND ${LUMVANE_MAKENSIS} -V2 -WX -DVERSION=${PROJECT_VERSION} "-DEXE=${shipped_exe}"
          "-DICON=${icon}" "-DOUTFILE=${setup}" "${script}"
  DEPENDS "${shipped_exe}" "${script}" "${icon}"
  COMMENT "Making LumvaneSetup-${PROJECT_VERSION}.exe"
  VERBATIM)
add_custom_target(installer DEPENDS "${setup}")

if(LUMVANE_BUILD_TESTS)
  add_executable(lumvane_installer_probe windows/tests/installer_probe.cpp)
  target_link_libraries(lumvane_installer_probe PRIVATE lumvane_core ole32 uuid ntdll)
  target_compile_definitions(lumvane_installer_probe PRIVATE UNICODE _UNICODE NOMINMAX)
  target_link_options(lumvane_installer_probe PRIVATE -municode)
  # The installed program runs against the recording WebView2 runtime.
  add_dependencies(lumvane_installer_probe lumvane_recording_runtime)
  # A private Wine prefix of its own: installs, reads everything back,
  # uninstalls; see the script.
  add_test(NAME windows_installer
           COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/windows/test-installer.sh" "${setup}"
                   "$<TARGET_FILE:lumvane_installer_probe>" "${shipped_exe}" "${script}" "${icon}"
                   "$<TARGET_FILE:lumvane_recording_runtime>")
  set_tests_properties(windows_installer PROPERTIES TIMEOUT 1200)
endif()
