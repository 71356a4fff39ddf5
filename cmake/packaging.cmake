# Packages of the client, from one CPack run (`cmake --build --preset default --target package`):
#   lumora-chat_<version>_amd64.deb             a system install under /usr, dependencies from
#                                               dpkg-shlibdeps
#   lumora-chat-<version>-linux-x86_64.tar.gz   a per-user install: the same files plus install.sh,
#                                               which puts them under ~/.local
# Both carry the stripped executable; its debug symbols stay in the build tree
# (build/package/lumora-chat.debug, linked from the executable by a debug link).

find_program(OBJCOPY objcopy REQUIRED)
find_program(GZIP gzip REQUIRED)

set(PACKAGE_STAGE ${CMAKE_BINARY_DIR}/package)
set(PACKAGE_ID kr.lumora.desktopchat)
file(MAKE_DIRECTORY ${PACKAGE_STAGE})
string(TIMESTAMP LUMORA_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP LUMORA_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
# Where the release's screenshots (docs/screenshots/ of the repository) are published; the store
# listing fetches them from there.
set(LUMORA_SCREENSHOT_BASE_URL "https://lumora.kr/desktop/screenshots"
    CACHE STRING "Web folder of the published screenshots")

add_custom_command(
  OUTPUT ${PACKAGE_STAGE}/lumora-chat ${PACKAGE_STAGE}/lumora-chat.debug
  COMMAND ${OBJCOPY} --only-keep-debug $<TARGET_FILE:lumora-chat> lumora-chat.debug
  COMMAND ${OBJCOPY} --strip-all --add-gnu-debuglink=lumora-chat.debug $<TARGET_FILE:lumora-chat>
          lumora-chat
  DEPENDS lumora-chat
  WORKING_DIRECTORY ${PACKAGE_STAGE}
  COMMENT "Stripping the executable for the packages")

# The desktop entry of a system install starts the program from the PATH.
set(EXEC lumora-chat)
configure_file(packaging/${PACKAGE_ID}.desktop.in ${PACKAGE_STAGE}/${PACKAGE_ID}.desktop @ONLY)
# The session bus needs the full path of what it starts for a DBusActivatable launch.
set(EXEC /usr/bin/lumora-chat)
configure_file(packaging/${PACKAGE_ID}.service.in ${PACKAGE_STAGE}/${PACKAGE_ID}.service @ONLY)
unset(EXEC)
configure_file(packaging/${PACKAGE_ID}.metainfo.xml.in ${PACKAGE_STAGE}/${PACKAGE_ID}.metainfo.xml
               @ONLY)

# Debian wants the changelog and the manual page compressed without a time stamp in the gzip header.
configure_file(packaging/changelog.in ${PACKAGE_STAGE}/changelog @ONLY)
add_custom_command(
  OUTPUT ${PACKAGE_STAGE}/changelog.gz
  COMMAND ${GZIP} -n -9 -c ${PACKAGE_STAGE}/changelog > ${PACKAGE_STAGE}/changelog.gz
  DEPENDS ${PACKAGE_STAGE}/changelog)
add_custom_command(
  OUTPUT ${PACKAGE_STAGE}/lumora-chat.1.gz
  COMMAND ${GZIP} -n -9 -c ${CMAKE_SOURCE_DIR}/packaging/lumora-chat.1 > ${PACKAGE_STAGE}/lumora-chat.1.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/lumora-chat.1)

add_custom_target(lumora-chat-package-files ALL
                  DEPENDS ${PACKAGE_STAGE}/lumora-chat ${PACKAGE_STAGE}/changelog.gz
                          ${PACKAGE_STAGE}/lumora-chat.1.gz)

# Everything both packages hold is the component "app"; the per-user install script only goes
# into the archive (see packaging/cpack-options.cmake.in).
install(PROGRAMS ${PACKAGE_STAGE}/lumora-chat DESTINATION bin COMPONENT app)
install(FILES ${PACKAGE_STAGE}/${PACKAGE_ID}.desktop DESTINATION share/applications COMPONENT app)
install(FILES ${PACKAGE_STAGE}/${PACKAGE_ID}.metainfo.xml DESTINATION share/metainfo COMPONENT app)
install(FILES ${PACKAGE_STAGE}/${PACKAGE_ID}.service DESTINATION share/dbus-1/services COMPONENT app)
foreach(size 16 32 48 64 128 256 512)
  install(FILES icons/icon-${size}.png DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME ${PACKAGE_ID}.png COMPONENT app)
endforeach()
install(FILES packaging/copyright ${PACKAGE_STAGE}/changelog.gz DESTINATION share/doc/lumora-chat
        COMPONENT app)
install(FILES ${PACKAGE_STAGE}/lumora-chat.1.gz DESTINATION share/man/man1 COMPONENT app)
# Not part of a plain `cmake --install` either: it only makes sense at the top of the archive.
install(PROGRAMS packaging/install.sh DESTINATION . COMPONENT user-install EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME lumora-chat)
set(CPACK_PACKAGE_VERSION ${LUMORA_VERSION})
set(CPACK_PACKAGE_VENDOR "Lumora")
set(CPACK_PACKAGE_CONTACT "Lumora Chat developers <desktop@lumora.kr>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of the Lumora community chat")
set(CPACK_PACKAGE_DESCRIPTION
    "Lumora Chat keeps members of the Lumora community in their rooms: the open\n\
chat, group rooms and direct messages, read and written live, with desktop\n\
notifications, a tray icon and an unread count on the launcher. Members sign\n\
in once through the browser.")
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES OFF) # stripped above, with the debug link kept
set(CPACK_ARCHIVE_FILE_NAME lumora-chat-${LUMORA_VERSION}-linux-x86_64)
set(CPACK_PACKAGE_FILE_NAME lumora-chat-${LUMORA_VERSION}-linux-x86_64)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://lumora.kr/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not linked, but needed at run time: the keychain daemon interface and the link opener.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, xdg-utils")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
configure_file(packaging/cpack-options.cmake.in ${CMAKE_BINARY_DIR}/cpack-options.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack-options.cmake)
include(CPack)
