# The Debian package, made by CPack's DEB generator from what `cmake --install` puts under /usr:
#   cpack --preset release      (or dev; the package lands in the build directory)
# Its dependencies come from dpkg-shlibdeps on the installed program. Besides the install rules of
# the tree it carries what Debian asks of every package: the copyright file and the changelog in
# /usr/share/doc/PACKAGE/.
set(ZORV_PACKAGE_MAINTAINER "ZORV Desktop <desktop@zorv.example>" CACHE STRING "Maintainer of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorv-desktop)
set(CPACK_PACKAGE_VENDOR ZORV)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop shell of the ZORV cabinet")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripped as Debian's own packages are (dh_strip), which also drops the compilers' notes.
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/StripPackage.cmake")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZORV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ZORV_DOWNLOAD_ORIGIN}/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The sign-in is kept in the Secret Service: without a provider on the session bus it cannot be
# stored, and restoring it finds nothing. Either of these provides it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "ZORV Preview signs the user in to the ZORV cabinet through the system
browser (OAuth 2.0 with PKCE and a loopback callback), keeps the sign-in in
the Secret Service and shows the cabinet in a window of its own with a
private, non-persistent data store. A tray icon, notifications when the
session ends and a local audit log of desktop events complete it. Every text
it shows is Russian.")

# The changelog's date in the form Debian's changelogs use (RFC 5322), at noon UTC of the release day.
execute_process(COMMAND date -u -R -d "${ZORV_RELEASE_DATE} 12:00:00 UTC"
                OUTPUT_VARIABLE ZORV_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(package_doc_dir "${CMAKE_BINARY_DIR}/packaging/doc")
configure_file("${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in" "${package_doc_dir}/changelog" @ONLY)
add_custom_command(
  OUTPUT "${package_doc_dir}/changelog.gz"
  COMMAND "${GZIP}" -9 -n -k -f "${package_doc_dir}/changelog"
  DEPENDS "${package_doc_dir}/changelog"
  COMMENT "Compressing the package's changelog"
  VERBATIM)
add_custom_target(zorv_package_changelog ALL DEPENDS "${package_doc_dir}/changelog.gz")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/debian/copyright" "${package_doc_dir}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME}")

set(CPACK_STRIP_PROGRAM "${CMAKE_STRIP}")
include(CPack)
