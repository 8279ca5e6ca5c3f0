# The Debian package, made by `cmake --build build --target package` (CPack,
# DEB generator): build/tessarind_<version>_<arch>.deb with everything
# `cmake --install` puts in place, under the prefix /usr. Included from the top
# CMakeLists.txt after the packaging directory, which sets TESSARIN_VERSION.
set(TESSARIN_PACKAGE_MAINTAINER "Tessarin developers <tessarin@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessarind)
set(CPACK_PACKAGE_VERSION ${TESSARIN_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tessarin developers")
set(CPACK_PACKAGE_CONTACT "${TESSARIN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "dedicated server for the Tessarin falling-block duel")
set(CPACK_PACKAGE_DESCRIPTION "Tessarin is a real-time falling-block duel for two players, who shoot
pieces at each other across one shared board. tessarind keeps the only
authoritative copy of the game on one UDP port; up to ten spectators may
follow a game and chat.
.
The package holds the server, its systemd units (installed but neither
enabled nor started), a sample configuration, a computer player
(tessarin-bot) and a terminal spectator (tessarin-watch).")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)

# Everything is installed into a staging directory through DESTDIR with the
# prefix /usr, so that the install rules see that prefix and put the
# configuration in /etc.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Section net rather than games: the games section expects its programs in
# /usr/games, and these are a network server and its tools in /usr/bin.
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The configuration is the operator's: upgrades keep their edits. No
# maintainer scripts: installing enables and starts nothing.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/conffiles)

include(CPack)
