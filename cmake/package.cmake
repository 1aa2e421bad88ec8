# The Debian package: `cpack -G DEB` in a build folder makes svcdesk_<version>_<arch>.deb
# with the two workstations and the stand-in server.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "the svcdesk authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "technical-service workstation of an alarm-monitoring suite")
set(CPACK_PACKAGE_CONTACT ${SVCDESK_MAINTAINER})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# Directories 0755 whatever the umask of the one who builds.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SVCDESK_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The xcb platform plugin and Qt's Russian texts are loaded at run time, so
# dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://svcdesk.org/")
# The long description; CPack puts the summary above it and indents it as
# Debian wants (an empty line becomes " .").
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The service office of an alarm-monitoring company uses svcdesk to follow its
field technicians: it logs in to the suite's central server over UDP, keeps
local copies of the object, photo and remark tables, lets the operator review
the photos technicians send from the field, and shows the technicians of the
day on an OpenStreetMap map.

svcphoto is the photo page alone; svcdesk-server is a stand-in central server
for demonstrations and tests.")

include(CPack)
