# The installed program (`cmake --install build --prefix P`) and its Debian package
# (`bash scripts/package.sh`, CPack): the two programs, the desktop files of data/ and the README.
install(TARGETS qelvo qelvo-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS qelvo_cli_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/qelvo)
# The confined worker that runs the scripts of pages and parses documents, started by both programs.
install(TARGETS qelvo-worker RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR}/qelvo)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/qelvo)
# Installing builds nothing: the package script builds the few targets it installs, not the tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qelvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "e-mail address collector for web pages (Qt 6)")
set(CPACK_PACKAGE_DESCRIPTION "Qelvo fetches the pages of collection tasks, or the sites that a search
engine lists for a keyword, shows each e-mail address found beside its
page's title and address, removes duplicates and exports the addresses
to a text file. Its window speaks Simplified Chinese; qelvo-cli drives
the same core from the command line.")
set(CPACK_PACKAGE_CONTACT "Qelvo developers <qelvo@example.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The shared libraries give most of Depends (dpkg-shlibdeps); what they do not show is named here:
# Qt's SQLite driver (a plugin, for the session), Qt's own translations, and a font for the Chinese.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei")
include(CPack)
