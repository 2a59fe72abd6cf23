# The Debian package of the tray program (scripts/package builds it): what
# `cmake --install` puts under /usr, with the shared-library dependencies that
# dpkg-shlibdeps finds in the installed binaries.
include(GNUInstallDirs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kalvintmail)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "KalVintMail developers <kalvintmail@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tray program that logs the Subjects of POP3 mail to CSV")
set(CPACK_PACKAGE_DESCRIPTION
    "KalVintMail sits in the notification area of the desktop, polls one POP3\n\
mailbox (in clear, with STARTTLS or over TLS), writes the Subject of every\n\
message to a CSV journal and deletes the message. Its texts are in Polish.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Trusted certificates for TLS; the X11 platform plugin comes with libqt6gui6.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_STRIP_FILES ON)
include(CPack)
