# The Debian packages, made by `cmake --build build --target package` (CPack,
# DEB generator, one package per install component of packaging/CMakeLists.txt):
#   tessarind_<version>-<revision>_<arch>.deb         the server and its units
#   tessarin-meta_<version>-<revision>_<arch>.deb     the metaserver and its unit
#   tessarin-clients_<version>-<revision>_<arch>.deb  tessarin-play, -watch, -bot
# The release recipe, packaging/build-packages.sh, builds the programs with
# Debian's hardening flags and without the tests, then runs CPack. Included
# from the top CMakeLists.txt after the packaging directory, which sets
# TESSARIN_VERSION and TESSARIN_PACKAGE_COMPONENTS.
set(TESSARIN_PACKAGE_MAINTAINER "Tessarin developers <tessarin@example.org>"
    CACHE STRING "Maintainer field of the Debian packages")
# The Debian revision: the packaging's own version for one upstream version.
# It must be the version of the latest entry of packaging/changelog.Debian.
set(TESSARIN_DEBIAN_REVISION 1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessarin)
set(CPACK_PACKAGE_VERSION ${TESSARIN_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tessarin developers")
set(CPACK_PACKAGE_CONTACT "${TESSARIN_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)

# Everything is installed into a staging directory through DESTDIR with the
# prefix /usr, so that the install rules see that prefix and put the
# configuration in /etc.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${TESSARIN_PACKAGE_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TESSARIN_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SOURCE tessarin)
# Section net rather than games: the games section expects its programs in
# /usr/games, and these are network programs in /usr/bin.
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(tessarin_about "Tessarin is a real-time falling-block duel for two players, who shoot
pieces at each other across one shared board.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME tessarind)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "dedicated server for the Tessarin falling-block duel
${tessarin_about} tessarind keeps the only
authoritative copy of the game on one UDP port; up to ten spectators may
follow a game and chat.
.
The package holds the server, its systemd units tessarind.service and
tessarind@.service (installed but neither enabled nor started) and a sample
configuration. The programs to play and watch are in tessarin-clients.")
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS tessarin-clients)

set(CPACK_DEBIAN_CLIENTS_PACKAGE_NAME tessarin-clients)
set(CPACK_COMPONENT_CLIENTS_DESCRIPTION "terminal programs to play and watch Tessarin games
${tessarin_about}
.
The package holds tessarin-play, to play a game in a terminal,
tessarin-watch, to follow one as a spectator, and tessarin-bot, a computer
player. A server is not needed on the player's machine.")

set(CPACK_DEBIAN_META_PACKAGE_NAME tessarin-meta)
set(CPACK_COMPONENT_META_DESCRIPTION "metaserver that lists running Tessarin servers
${tessarin_about}
.
tessarin-meta receives the servers' announcements, lists only those that
answer its challenges, and shows the list on a web page, as JSON for the
players' programs and as metrics. The package holds the program, its systemd unit
tessarin-meta.service (installed but neither enabled nor started) and a
sample configuration.")

# The maintainer scripts run deb-systemd-helper (dpkg-shlibdeps adds the
# libraries to these).
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "init-system-helpers (>= 1.54~)")
set(CPACK_DEBIAN_META_PACKAGE_DEPENDS "init-system-helpers (>= 1.54~)")

# Control files of each package: the conffiles, and the maintainer scripts
# that keep the units' state with deb-systemd-helper (packaging/debian/).
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/tessarind/conffiles
    ${CMAKE_CURRENT_LIST_DIR}/debian/tessarind/postinst
    ${CMAKE_CURRENT_LIST_DIR}/debian/tessarind/prerm
    ${CMAKE_CURRENT_LIST_DIR}/debian/tessarind/postrm)
set(CPACK_DEBIAN_META_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/tessarin-meta/postinst
    ${CMAKE_CURRENT_LIST_DIR}/debian/tessarin-meta/prerm
    ${CMAKE_CURRENT_LIST_DIR}/debian/tessarin-meta/postrm)
# dpkg-deb refuses a conffile that the package does not hold.
if(EXISTS ${CMAKE_SOURCE_DIR}/meta.conf)
  list(APPEND CPACK_DEBIAN_META_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/tessarin-meta/conffiles)
endif()

include(CPack)
