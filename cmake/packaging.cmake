# The Debian package (cpack -G DEB): the program in /usr/bin, its pages in /usr/share/zarvo-coop,
# the systemd unit, and maintainer scripts that add the zarvo-coop system user and enable the
# service. It is cut from the same build the tests ran against; its Depends come from
# dpkg-shlibdeps on the executable as linked. See tests/packaging/package_test.sh.

# Packing installs what the build made, without building everything again first (the package test
# packs while other tests run the programs).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
install(TARGETS zarvo-coop RUNTIME DESTINATION bin)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/ui/ DESTINATION share/zarvo-coop/ui)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/package-managed DESTINATION share/zarvo-coop)
# Debian 12 keeps system units in /lib/systemd/system.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/zarvo-coop.service DESTINATION /lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION share/doc/zarvo-coop)
# Policy wants the changelog compressed, reproducibly (no name, no time stamp in the header).
set(ZARVO_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${ZARVO_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog > ${ZARVO_CHANGELOG_GZ}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog)
add_custom_target(zarvo_changelog ALL DEPENDS ${ZARVO_CHANGELOG_GZ})
install(FILES ${ZARVO_CHANGELOG_GZ} DESTINATION share/doc/zarvo-coop)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarvo-coop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "books of an agricultural produce co-operative")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "ZarvoCoop keeps the books of a dairy society, coffee factory, tea buying\n\
centre, grain silo or packhouse: farmers, scale weigh-ins, advances capped\n\
by what a farmer is owed, payouts with check-off, paybill statements, route\n\
reconciliation and bonus runs, with tickets, vouchers and reports. One\n\
process serves an HTTP/JSON API and the clerks' web page on port 19016 over\n\
one SQLite file; the package runs it as the zarvo-coop service with its\n\
books in /var/lib/zarvo-coop.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "ZarvoCoop developers <developers@zarvocoop.co.ke>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/prerm
    ${CMAKE_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
