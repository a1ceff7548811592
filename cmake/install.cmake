# Installation of Client and Server with their commands, manual pages, menu entries, icons
# and software-centre entries: `cmake --install <build> --prefix ~/.local`. The Debian
# package (debian/) installs the same files under /usr.
if(NOT WITH_GUI)
  return()
endif()

include(GNUInstallDirs)

# The programs keep their names in a folder of their own among the programs that only other
# programs start; the commands carry the package's name, so that they clash with no other
# package's Client or Server.
set(program_dir ${CMAKE_INSTALL_LIBEXECDIR}/line-transfer)
install(TARGETS Client Server RUNTIME DESTINATION ${program_dir})
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/commands)
foreach(program Client Server)
  string(TOLOWER line-transfer-${program} command)
  # Relative, so that the link holds under any prefix and in a package's staging tree.
  file(RELATIVE_PATH target /${CMAKE_INSTALL_BINDIR} /${program_dir}/${program})
  file(CREATE_LINK ${target} ${CMAKE_BINARY_DIR}/commands/${command} SYMBOLIC)
  install(FILES ${CMAKE_BINARY_DIR}/commands/${command} DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES man/${command}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

add_subdirectory(desktop)
