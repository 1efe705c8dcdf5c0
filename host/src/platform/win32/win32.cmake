# The Windows backend, lumvane.exe with its resources, and the tests that run
# under Wine. Included from host/CMakeLists.txt (paths relative to host/).
lumvane_embed_blob(win32_channel_src win32_channel "${CMAKE_CURRENT_SOURCE_DIR}/src/platform/win32/channel.js")

add_library(lumvane_win32 STATIC
  src/platform/win32/bridge.cpp
  src/platform/win32/dpi.cpp
  src/platform/win32/downloads.cpp
  src/platform/win32/missing_runtime_dialog.cpp
  src/platform/win32/runtime.cpp
  src/platform/win32/services.cpp
  src/platform/win32/shell.cpp
  src/platform/win32/theme.cpp
  src/platform/win32/web_view.cpp
  "${win32_channel_src}")
target_compile_definitions(lumvane_win32 PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
target_link_libraries(lumvane_win32 PUBLIC lumvane_core ole32 shell32 shlwapi dwmapi uuid version)

# Resources: the icon is made from the application PNG at build time.
find_program(LUMVANE_CONVERT NAMES convert REQUIRED)
set(win32_res "${CMAKE_CURRENT_BINARY_DIR}/win32")
add_custom_command(
  OUTPUT "${win32_res}/lumvane.ico"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${win32_res}"
  COMMAND "${LUMVANE_CONVERT}" "${CMAKE_CURRENT_SOURCE_DIR}/icons/lumvane.png"
          -define icon:auto-resize=256,64,48,32,24,16 "${win32_res}/lumvane.ico"
  DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/icons/lumvane.png"
  COMMENT "Making lumvane.ico"
  VERBATIM)
set(LUMVANE_ICO "${win32_res}/lumvane.ico")
set(LUMVANE_MANIFEST "${CMAKE_CURRENT_SOURCE_DIR}/win32/lumvane.manifest")
set(V_MAJOR ${PROJECT_VERSION_MAJOR})
set(V_MINOR ${PROJECT_VERSION_MINOR})
set(V_PATCH ${PROJECT_VERSION_PATCH})
set(VERSION ${PROJECT_VERSION})
configure_file(win32/lumvane.rc.in "${win32_res}/lumvane.rc" @ONLY)
set_source_files_properties("${win32_res}/lumvane.rc" PROPERTIES
  OBJECT_DEPENDS "${win32_res}/lumvane.ico;${LUMVANE_MANIFEST}")

add_executable(lumvane WIN32 src/platform/win32/main.cpp src/entry.cpp "${win32_res}/lumvane.rc")
target_link_libraries(lumvane PRIVATE lumvane_win32 lumvane_core lumvane_page)
target_link_options(lumvane PRIVATE -municode)

if(LUMVANE_BUILD_TESTS)
  # Prints the C runtime's own split of its command line.
  add_executable(lumvane_argv_probe src/platform/win32/tests/argv_probe.cpp)
  target_link_options(lumvane_argv_probe PRIVATE -municode)

  add_executable(lumvane_win32_tests
    src/platform/win32/tests/com_test.cpp
    src/platform/win32/tests/command_line_crt_test.cpp
    src/platform/win32/tests/executable_resources_test.cpp
    src/platform/win32/tests/file_reader_test.cpp
    src/platform/win32/tests/missing_runtime_test.cpp
    src/platform/win32/tests/process.cpp
    src/platform/win32/tests/url_opener_test.cpp)
  target_link_libraries(lumvane_win32_tests PRIVATE lumvane_win32 lumvane_core lumvane_page GTest::gtest_main version)
  target_include_directories(lumvane_win32_tests PRIVATE src)
  target_compile_definitions(lumvane_win32_tests PRIVATE UNICODE _UNICODE NOMINMAX
    LUMVANE_EXE="$<TARGET_FILE:lumvane>" LUMVANE_ARGV_PROBE="$<TARGET_FILE:lumvane_argv_probe>")
  add_dependencies(lumvane_win32_tests lumvane lumvane_argv_probe)
  # The missing-runtime test needs a prefix without a runtime and sets the
  # display scale, which the web view tests change too.
  gtest_discover_tests(lumvane_win32_tests PROPERTIES TIMEOUT 120 RESOURCE_LOCK wine_prefix_settings)

  # A stand-in WebView2 Runtime that records the host's calls and plays the
  # browser from a script; the tests install it as a real one is installed.
  add_library(lumvane_recording_runtime SHARED
    src/platform/win32/tests/recording_runtime/objects.cpp
    src/platform/win32/tests/recording_runtime/recorder.cpp
    src/platform/win32/tests/recording_runtime/runtime.cpp
    src/platform/win32/tests/recording_runtime/version.rc)
  set_target_properties(lumvane_recording_runtime PROPERTIES PREFIX "" OUTPUT_NAME EmbeddedBrowserWebView)
  target_include_directories(lumvane_recording_runtime PRIVATE src)
  target_compile_definitions(lumvane_recording_runtime PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
  target_link_libraries(lumvane_recording_runtime PRIVATE nlohmann_json::nlohmann_json ole32 uuid)
  target_link_options(lumvane_recording_runtime PRIVATE -static -static-libgcc -static-libstdc++)

  # The program a scheme is handed to in the test prefix: records its address.
  add_executable(lumvane_protocol_recorder src/platform/win32/tests/protocol_recorder.cpp)
  target_link_options(lumvane_protocol_recorder PRIVATE -municode)

  add_executable(lumvane_web_view_tests
    src/platform/win32/tests/process.cpp
    src/platform/win32/tests/runtime_detection_test.cpp
    src/platform/win32/tests/web_view_harness.cpp
    src/platform/win32/tests/web_view_test.cpp)
  target_link_libraries(lumvane_web_view_tests PRIVATE lumvane_win32 lumvane_core lumvane_page GTest::gtest_main
                        version)
  target_include_directories(lumvane_web_view_tests PRIVATE src)
  target_compile_definitions(lumvane_web_view_tests PRIVATE UNICODE _UNICODE NOMINMAX
    LUMVANE_EXE="$<TARGET_FILE:lumvane>"
    LUMVANE_RECORDING_RUNTIME="$<TARGET_FILE:lumvane_recording_runtime>"
    LUMVANE_PROTOCOL_RECORDER="$<TARGET_FILE:lumvane_protocol_recorder>")
  add_dependencies(lumvane_web_view_tests lumvane lumvane_recording_runtime lumvane_protocol_recorder)
  gtest_discover_tests(lumvane_web_view_tests PROPERTIES TIMEOUT 300 RESOURCE_LOCK wine_prefix_settings)
endif()
