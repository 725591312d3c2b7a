# The Debian package: cpack -G DEB in the build directory gives codavel_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME codavel)
set(CPACK_PACKAGE_VENDOR Quorvane)
# CPack's own default keeps only three parts and would drop the fourth.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Visual Basic / VBA source code to HTML fragment converter")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER Quorvane)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the binaries need become Depends through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Japanese interface needs a CJK font, Liberation Sans stands in for the buttons' Arial, and
# the translations give Qt's own dialogs Japanese texts.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, fonts-liberation, qt6-translations-l10n")
# CPack puts the summary above this as the first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Codavel turns source code copied out of the Visual Basic editors of Access
and Excel, or out of Visual Basic, into an HTML fragment that shows the code
much as the code window does: spaces and tabs as non-breaking spaces, a line
break tag per line, the HTML special characters escaped, comments in dark green
or in a span of a chosen class, and first-column lines optionally bold and dark
blue. One button converts the clipboard and puts the HTML back on it.
.
The package holds the window (codavel, with a Japanese interface) and the
command-line converter (codavel-convert).")

include(CPack)
