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
# The web engine module, which the program loads from ../lib when it first shows the news.
install(TARGETS kavelin-htmlview LIBRARY DESTINATION ${KAVELIN_INSTALL_TREE}/lib)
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

# The icon is drawn at 128 x 128 by the build (the picture tests hold it to that size).
install(FILES ${KAVELIN_RESOURCES}/picAppIcon.png DESTINATION share/icons/hicolor/128x128/apps
        RENAME kavelin.png)
