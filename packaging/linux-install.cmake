# What `cmake --install` puts in place on Linux, in two components that become
# the two Debian packages: `client` (lumvane) and `server` (lumvane-server).
set(debian_dir "${CMAKE_CURRENT_SOURCE_DIR}/debian")
set(generated "${CMAKE_CURRENT_BINARY_DIR}/generated")
find_program(LUMVANE_GZIP gzip REQUIRED)

# Documentation files compressed the way Debian ships them: -n keeps the
# package reproducible (no name or time stamp inside).
function(lumvane_gzip_doc out_var source name)
  set(output "${generated}/${name}.gz")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${generated}"
    COMMAND ${LUMVANE_GZIP} -9nc "${source}" > "${output}"
    DEPENDS "${source}"
    VERBATIM)
  set_property(DIRECTORY APPEND PROPERTY LUMVANE_GENERATED_DOCS "${output}")
  set(${out_var} "${output}" PARENT_SCOPE)
endfunction()

# --- client ---------------------------------------------------------------
install(TARGETS lumvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
install(FILES "${CMAKE_SOURCE_DIR}/host/linux/com.lumvane.tolvari.desktop"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT client)
install(FILES "${CMAKE_SOURCE_DIR}/host/icons/lumvane.png"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
        RENAME com.lumvane.tolvari.png COMPONENT client)
# Smaller sizes for menus and panels, scaled from the one 256-pixel image.
find_program(LUMVANE_CONVERT NAMES convert REQUIRED)
set(icon_outputs "")
foreach(size 16 32 48 64 128)
  set(icon "${generated}/icons/${size}/com.lumvane.tolvari.png")
  add_custom_command(
    OUTPUT "${icon}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${generated}/icons/${size}"
    COMMAND "${LUMVANE_CONVERT}" "${CMAKE_SOURCE_DIR}/host/icons/lumvane.png" -resize ${size}x${size}
            -strip "${icon}"
    DEPENDS "${CMAKE_SOURCE_DIR}/host/icons/lumvane.png"
    VERBATIM)
  list(APPEND icon_outputs "${icon}")
  install(FILES "${icon}" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          COMPONENT client)
endforeach()
lumvane_gzip_doc(client_man "${debian_dir}/lumvane/lumvane.1" lumvane.1)
install(FILES "${client_man}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT client)
add_custom_target(lumvane_icons ALL DEPENDS ${icon_outputs})

# --- service --------------------------------------------------------------
install(TARGETS lumvane-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
# Relative destinations unless the prefix is /usr, so that `cmake --install
# --prefix DIR` never writes outside DIR.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(unit_dir "/lib/systemd/system")
  set(defaults_dir "/etc/default")
else()
  set(unit_dir "lib/systemd/system")
  set(defaults_dir "${CMAKE_INSTALL_SYSCONFDIR}/default")
endif()
set(LUMVANE_SERVER_DEFAULTS "${CMAKE_INSTALL_FULL_SYSCONFDIR}/default/lumvane-server")
set(LUMVANE_SERVER_BINARY "${CMAKE_INSTALL_FULL_BINDIR}/lumvane-server")
configure_file("${debian_dir}/lumvane-server/lumvane-server.service.in"
               "${generated}/lumvane-server.service" @ONLY)
install(FILES "${generated}/lumvane-server.service" DESTINATION "${unit_dir}" COMPONENT server)
install(FILES "${debian_dir}/lumvane-server/lumvane-server.default"
        DESTINATION "${defaults_dir}" RENAME lumvane-server COMPONENT server)
install(FILES "${debian_dir}/lumvane-server/nginx-site.conf"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lumvane-server/examples COMPONENT server)
lumvane_gzip_doc(server_readme "${debian_dir}/lumvane-server/README.Debian" README.Debian)
install(FILES "${server_readme}" DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lumvane-server COMPONENT server)

# The manual page is made from the service's own --help, so it never lists
# an option the program does not have.
find_program(LUMVANE_HELP2MAN help2man REQUIRED)
set(server_man "${generated}/lumvane-server.1")
add_custom_command(
  OUTPUT "${server_man}.gz"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${generated}"
  COMMAND ${LUMVANE_HELP2MAN} --no-info --section=1 --version-string=${PROJECT_VERSION}
          "--name=share texts and files by a short code (the service)"
          --include=${debian_dir}/lumvane-server/lumvane-server.h2m
          --output=${server_man} $<TARGET_FILE:lumvane-server>
  COMMAND ${LUMVANE_GZIP} -9nf "${server_man}"
  DEPENDS lumvane-server "${debian_dir}/lumvane-server/lumvane-server.h2m"
  VERBATIM)
install(FILES "${server_man}.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT server)

# Both packages: copyright and changelog where Debian looks for them.
lumvane_gzip_doc(changelog "${debian_dir}/changelog" changelog)
get_property(docs DIRECTORY PROPERTY LUMVANE_GENERATED_DOCS)
add_custom_target(lumvane_docs ALL DEPENDS ${docs} "${server_man}.gz")
foreach(package client:lumvane server:lumvane-server)
  string(REPLACE ":" ";" pair "${package}")
  list(GET pair 0 component)
  list(GET pair 1 name)
  install(FILES "${debian_dir}/${name}/copyright" "${changelog}"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${name} COMPONENT ${component})
endforeach()

if(LUMVANE_BUILD_TESTS)
  add_test(NAME desktop_entry_offers_any_file_without_defaults
           COMMAND bash ${CMAKE_SOURCE_DIR}/host/linux/check_open_with.sh
                   ${CMAKE_SOURCE_DIR}/host/linux/com.lumvane.tolvari.desktop)
  add_test(NAME install_puts_desktop_and_service_files_in_place
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                   -P ${CMAKE_SOURCE_DIR}/host/linux/check_install.cmake)
endif()
