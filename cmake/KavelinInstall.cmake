# Install rules: the app tree under <prefix>/lib/kavelin, a command link in <prefix>/bin, the desktop entry,
# the MIME package and the icon.
#
# The program finds its resources as ../Resources beside the folder of its resolved executable, so the tree
# is installed whole and <prefix>/bin only holds a relative link into it; the installed tree can be moved
# together with its prefix.
#
# Nothing here runs update-mime-database, update-desktop-database or gtk-update-icon-cache: staged installs
# (DESTDIR) must not touch the caches of the machine that builds, and the distribution's triggers refresh
# them when the package is installed.

set(KAVELIN_INSTALL_TREE lib/kavelin)

install(TARGETS kavelin RUNTIME DESTINATION ${KAVELIN_INSTALL_TREE}/bin)
# The folder as the build filled it: pictures, sounds and the language folders (their names hold blanks).
install(DIRECTORY ${KAVELIN_RESOURCES} DESTINATION ${KAVELIN_INSTALL_TREE})

# The link is made in the build folder just before it is installed, and installed as a link (CMake copies
# links as links, with DESTDIR and the install manifest handled like any other file). Making it at install
# time means a build folder that lost it still installs.
set(kavelin_link ${CMAKE_CURRENT_BINARY_DIR}/install-links/kavelin)
install(CODE "file(MAKE_DIRECTORY \"${CMAKE_CURRENT_BINARY_DIR}/install-links\")
  file(CREATE_LINK ../${KAVELIN_INSTALL_TREE}/bin/kavelin \"${kavelin_link}\" SYMBOLIC)")
install(FILES ${kavelin_link} DESTINATION bin)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/kavelin.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kavelin-part.xml DESTINATION share/mime/packages
        RENAME kavelin.xml)

# The icon goes into the hicolor folder of its own size. The picture is drawn by the build, so its size is
# read from the PNG header when installing, not when configuring.
install(CODE "set(kavelin_icon \"${KAVELIN_RESOURCES}/picAppIcon.png\")")
install(CODE [[
  file(READ "${kavelin_icon}" kavelin_icon_header LIMIT 24 HEX)
  string(TOLOWER "${kavelin_icon_header}" kavelin_icon_header)
  # Signature, then the IHDR chunk (length 13, type "IHDR"), whose first fields are the width and the
  # height as 32-bit big-endian numbers.
  if(NOT kavelin_icon_header MATCHES "^89504e470d0a1a0a0000000d49484452(........)(........)$")
    message(FATAL_ERROR "Not a PNG picture: ${kavelin_icon}")
  endif()
  math(EXPR kavelin_icon_width "0x${CMAKE_MATCH_1}")
  math(EXPR kavelin_icon_height "0x${CMAKE_MATCH_2}")
  if(NOT kavelin_icon_width EQUAL kavelin_icon_height)
    message(FATAL_ERROR "The application icon must be square, ${kavelin_icon} is "
                        "${kavelin_icon_width}x${kavelin_icon_height}")
  endif()
  set(kavelin_icon_size "${kavelin_icon_width}x${kavelin_icon_height}")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/icons/hicolor/${kavelin_icon_size}/apps"
       TYPE FILE RENAME kavelin.png FILES "${kavelin_icon}")
]])
