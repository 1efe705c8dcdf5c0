# Installs the build into a scratch prefix and checks what a desktop and a
# service host need: the program, its icons where the theme looks, the entry
# that runs the program with one chosen file, the manual pages, and the
# service's unit and flags file inside the prefix.
set(prefix "${BUILD_DIR}/install-check")
file(REMOVE_RECURSE "${prefix}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(expected bin/lumvane
             share/applications/com.lumvane.tolvari.desktop
             share/man/man1/lumvane.1.gz
             share/doc/lumvane/copyright
             bin/lumvane-server
             share/man/man1/lumvane-server.1.gz
             lib/systemd/system/lumvane-server.service
             etc/default/lumvane-server
             share/doc/lumvane-server/examples/nginx-site.conf)
foreach(size 16 32 48 64 128 256)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/com.lumvane.tolvari.png)
endforeach()
foreach(path IN LISTS expected)
  if(NOT EXISTS "${prefix}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(STRINGS "${prefix}/share/applications/com.lumvane.tolvari.desktop" exec REGEX "^Exec=")
if(NOT exec STREQUAL "Exec=lumvane %f")
  message(FATAL_ERROR "the entry must pass one chosen file: ${exec}")
endif()
file(STRINGS "${prefix}/lib/systemd/system/lumvane-server.service" exec_start REGEX "^ExecStart=")
if(NOT exec_start MATCHES "^ExecStart=/[^ ]+/lumvane-server --data /var/lib/lumvane-server \\$LUMVANE_SERVER_OPTS$")
  message(FATAL_ERROR "unexpected unit command: ${exec_start}")
endif()
file(REMOVE_RECURSE "${prefix}")
