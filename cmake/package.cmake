# The Debian packages: `cpack -G DEB` in a build folder makes
#   svcdesk_<version>_<arch>.deb         the two workstations (component workstation)
#   svcdesk-server_<version>_<arch>.deb  the stand-in server (component server)
# debian/ builds the same two with dpkg-buildpackage.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "the svcdesk authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${SVCDESK_MAINTAINER})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Stripped by cmake/cpack-prepare.cmake, as Debian's own build strips them.
set(CPACK_STRIP_FILES OFF)
set(CPACK_SVCDESK_STRIP ${CMAKE_STRIP})
# Directories 0755 whatever the umask of the one who builds.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL workstation server)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SVCDESK_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://svcdesk.org/")

set(CPACK_DEBIAN_WORKSTATION_PACKAGE_NAME ${SVCDESK_PACKAGE_workstation})
set(CPACK_DEBIAN_WORKSTATION_PACKAGE_SECTION misc)
# The xcb platform plugin and Qt's Russian texts are loaded at run time, so
# dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_WORKSTATION_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n")
set(CPACK_DEBIAN_WORKSTATION_PACKAGE_SUGGESTS ${SVCDESK_PACKAGE_server})
# Each description's first line is its package's summary (so no
# CPACK_PACKAGE_DESCRIPTION_SUMMARY, which CPack would put above it); CPack
# indents the rest as Debian wants (an empty line becomes " .").
set(CPACK_COMPONENT_WORKSTATION_DESCRIPTION
    "technical-service workstation of an alarm-monitoring suite
The service office of an alarm-monitoring company uses svcdesk to follow its
field technicians: it logs in to the suite's central server over UDP, keeps
local copies of the object, photo and remark tables, lets the operator review
the photos technicians send from the field, and shows the technicians of the
day on an OpenStreetMap map.

svcphoto is the photo page alone.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME ${SVCDESK_PACKAGE_server})
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "stand-in central server for the svcdesk workstation
svcdesk-server answers the svcdesk and svcphoto workstations over UDP as the
central server of an alarm-monitoring suite would, with data of its own or
made-up demonstration data, for demonstrations, training and tests.

It comes with a systemd unit that is not enabled at installation; its users
are managed from the command line.")

# Every file a package installs under /etc is a conffile: dpkg keeps the
# administrator's edits across upgrades. The list is made from what was
# actually installed (cpack-prepare.cmake runs before the packages are made).
foreach(component workstation server)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/cpack-control/${component}/conffiles)
  set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endforeach()
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack-prepare.cmake)
set(CPACK_SVCDESK_CONTROL_DIR ${PROJECT_BINARY_DIR}/cpack-control)

include(CPack)
