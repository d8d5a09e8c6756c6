# The Debian package, made by CPack's DEB generator over the install rules (`make package` configures a build with
# CORVANE_PACKAGING=ON and runs cpack there). Besides the program tree's own rules (src/entry, src/platform,
# src/shell, src/worker) this installs the desktop's view of the program: the desktop entry, the hicolor icons and
# the AppStream metadata, all named after the identifier, and the manual page, copyright and changelog Debian asks
# for. packaging/README.md explains the choices and the lintian warnings left.
find_program(CORVANE_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(CORVANE_GZIP gzip REQUIRED)

set(CORVANE_PACKAGE_MAINTAINER "Zodedaz <packages@zodedaz.com>" CACHE STRING "The package's Maintainer field")
set(packaging_src ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_out ${PROJECT_BINARY_DIR}/packaging)
set(doc_dir share/doc/${CORVANE_APP_PACKAGE_NAME})
# Dates from SOURCE_DATE_EPOCH when set (make package sets the last commit's), so a package build is repeatable.
string(TIMESTAMP CORVANE_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP CORVANE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

configure_file(${packaging_src}/desktop-entry.in ${packaging_out}/${CORVANE_APP_IDENTIFIER}.desktop @ONLY)
configure_file(${packaging_src}/metainfo.xml.in ${packaging_out}/${CORVANE_APP_IDENTIFIER}.metainfo.xml @ONLY)
configure_file(${packaging_src}/changelog.in ${packaging_out}/changelog @ONLY)
configure_file(${packaging_src}/prerm.in ${packaging_out}/control/prerm @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The icon at every size of the hicolor theme from 16 to 512 pixels, drawn from the one scalable picture.
set(icon_sizes 16 22 24 32 48 64 128 256 512)
set(packaging_outputs)
foreach(size IN LISTS icon_sizes)
  set(png ${packaging_out}/icons/${size}x${size}/${CORVANE_APP_IDENTIFIER}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_out}/icons/${size}x${size}
    COMMAND ${CORVANE_RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${packaging_src}/icon.svg
    DEPENDS ${packaging_src}/icon.svg
    VERBATIM)
  list(APPEND packaging_outputs ${png})
  install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
# Compressed as Debian keeps them; the licence list is written by the front end's build, beside its index.html.
foreach(pair "changelog;${packaging_out}/changelog;${packaging_out}/changelog"
             "corvane-app.1;${packaging_src}/corvane-app.1;${packaging_src}/corvane-app.1"
             "THIRD-PARTY-LICENSES.txt;${CMAKE_BINARY_DIR}/ui-dist/THIRD-PARTY-LICENSES.txt;${CMAKE_BINARY_DIR}/ui-dist/index.html")
  list(GET pair 0 name)
  list(GET pair 1 source)
  list(GET pair 2 made_with)
  add_custom_command(OUTPUT ${packaging_out}/${name}.gz
    COMMAND ${CORVANE_GZIP} -9 -n -c ${source} > ${packaging_out}/${name}.gz
    DEPENDS ${made_with}
    VERBATIM)
  list(APPEND packaging_outputs ${packaging_out}/${name}.gz)
endforeach()
add_custom_target(corvane_packaging_files ALL DEPENDS ${packaging_outputs})
add_dependencies(corvane_packaging_files corvane_ui_assets)

install(FILES ${packaging_src}/icon.svg DESTINATION share/icons/hicolor/scalable/apps
  RENAME ${CORVANE_APP_IDENTIFIER}.svg)
install(FILES ${packaging_out}/${CORVANE_APP_IDENTIFIER}.desktop DESTINATION share/applications)
install(FILES ${packaging_out}/${CORVANE_APP_IDENTIFIER}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${packaging_out}/corvane-app.1.gz DESTINATION share/man/man1)
install(FILES ${packaging_src}/copyright ${packaging_out}/changelog.gz ${packaging_out}/THIRD-PARTY-LICENSES.txt.gz
  DESTINATION ${doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${CORVANE_APP_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${CORVANE_APP_VERSION})
set(CPACK_PACKAGE_CONTACT ${CORVANE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "browser automation flows in browser profiles")
# The long description's lines as Debian shows them (under 80 characters; CPack indents each and puts the summary
# first).
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "${CORVANE_APP_PRODUCT_NAME} runs browser automation for its user: flows (graphs of automation"
  "steps) and image workflows run inside browser profiles, driven from one window"
  "and a tray icon, with a task queue that schedules runs on free profiles."
  "This package carries the program with stand-ins of its worker and MCP tool.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from the binaries (dpkg-shlibdeps). python3 runs the stand-in worker and MCP tool,
# which are scripts: no binary names it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3")
# The programs' debug information goes to the -dbgsym package (found by build id) and CPack strips them; stripped
# at install (CPACK_STRIP_FILES) there would be nothing to move.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${packaging_out}/control/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
