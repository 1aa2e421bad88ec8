# Run by cpack after it has installed each component into its staging folder
# and before it makes the packages: writes cpack-control/<component>/conffiles,
# one line for each file the component installs under /etc.
file(GLOB components LIST_DIRECTORIES true RELATIVE ${CPACK_TEMPORARY_INSTALL_DIRECTORY}
     ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*)
foreach(component IN LISTS components)
  set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component})
  file(GLOB_RECURSE etc_files LIST_DIRECTORIES false RELATIVE ${root} ${root}/etc/*)
  list(SORT etc_files)
  set(text "")
  foreach(f IN LISTS etc_files)
    string(APPEND text "/${f}\n")
  endforeach()
  file(WRITE ${CPACK_SVCDESK_CONTROL_DIR}/${component}/conffiles "${text}")
endforeach()
