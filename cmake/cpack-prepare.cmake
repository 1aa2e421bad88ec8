# Run by cpack after it has installed each component into its staging folder
# and before it makes the packages, to do there what debhelper does for
# Debian's own build:
# - strips the programs as dh_strip does (debugging symbols and the compiler's
#   .comment and .note sections: nothing a program needs at run time);
# - writes cpack-control/<component>/conffiles, one line for each file the
#   component installs under /etc (none: no file, as dpkg wants no empty one).
file(GLOB components LIST_DIRECTORIES true RELATIVE ${CPACK_TEMPORARY_INSTALL_DIRECTORY}
     ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*)
foreach(component IN LISTS components)
  set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component})
  file(GLOB programs LIST_DIRECTORIES false ${root}/usr/bin/* ${root}/usr/sbin/*)
  foreach(program IN LISTS programs)
    execute_process(COMMAND ${CPACK_SVCDESK_STRIP} --remove-section=.comment --remove-section=.note
                            --strip-unneeded ${program}
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "cannot strip ${program}")
    endif()
  endforeach()

  file(GLOB_RECURSE etc_files LIST_DIRECTORIES false RELATIVE ${root} ${root}/etc/*)
  list(SORT etc_files)
  set(text "")
  foreach(f IN LISTS etc_files)
    string(APPEND text "/${f}\n")
  endforeach()
  set(conffiles ${CPACK_SVCDESK_CONTROL_DIR}/${component}/conffiles)
  if(text)
    file(WRITE ${conffiles} "${text}")
  else()
    file(REMOVE ${conffiles})
  endif()
endforeach()
