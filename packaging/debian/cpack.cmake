# Two Debian packages from the install components (scripts/package-deb.sh):
# `lumvane` from `client` and `lumvane-server` from `server`. Dependencies are
# computed from the binaries by dpkg-shlibdeps.
set(debian_dir "${CMAKE_CURRENT_LIST_DIR}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumvane)
set(CPACK_PACKAGE_VENDOR tolvari)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# The packages' Maintainer field: whoever distributes them sets their own.
set(LUMVANE_PACKAGE_MAINTAINER "Lumvane developers <packages@lumvane.invalid>"
    CACHE STRING "Maintainer of the Debian packages, as \"Name <address>\"")
set(CPACK_PACKAGE_CONTACT "${LUMVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL client server)
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME lumvane)
set(CPACK_COMPONENT_CLIENT_DESCRIPTION
    "share texts and files by a short code
Lumvane sends texts and files under a short share code to a Lumvane share
service; whoever knows the code receives them until the share expires. It
draws a QR code of the share link, mails the link and lists the codes sent
nearby. Opened on a file from a file manager, it sends that file.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME lumvane-server)
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "share texts and files by a short code (service)
lumvane-server keeps texts and files under a short share code for a limited
time, finds the codes sent nearby, publishes the client's version manifest
and offers web pages for people without the client. It runs under systemd
as its own user, behind an HTTPS reverse proxy.")
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    "${debian_dir}/lumvane-server/conffiles;${debian_dir}/lumvane-server/postinst;${debian_dir}/lumvane-server/prerm;${debian_dir}/lumvane-server/postrm")

include(CPack)
