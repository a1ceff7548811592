# Installation of Client and Server with their menu entries and icons, and the Debian
# package made from it: `cmake --install <build>` or `cpack -G DEB` in the build directory.
if(NOT WITH_GUI)
  return()
endif()

include(GNUInstallDirs)

install(TARGETS Client Server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
add_subdirectory(desktop)

# dpkg-shlibdeps finds the libraries the programs link, but not the Qt plugins they load
# at run time: the SVG engines that draw every icon and the X11 platform. Their packages are
# asked of dpkg, so the names fit the Qt this was built with.
function(owning_packages out)
  set(packages "")
  foreach(file IN LISTS ARGN)
    execute_process(COMMAND dpkg-query --search ${file}
      OUTPUT_VARIABLE owner RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed AND owner MATCHES "^([^:,]+)")
      list(APPEND packages ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} ${packages} PARENT_SCOPE)
endfunction()

set(qt_plugins ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS})
owning_packages(svg_packages
  ${qt_plugins}/iconengines/libqsvgicon.so ${qt_plugins}/imageformats/libqsvg.so)
if(NOT svg_packages)
  # Not installed where this is built; this is the package that holds them on Debian 12.
  set(svg_packages libqt6svg6)
endif()
owning_packages(platform_packages ${qt_plugins}/platforms/libqxcb.so)
set(runtime_plugin_packages ${svg_packages} ${platform_packages})
list(REMOVE_DUPLICATES runtime_plugin_packages)

# A plugin may live in a library package that dpkg-shlibdeps names anyway, with a version.
get_target_property(qt_widgets Qt6::Widgets LOCATION)
get_target_property(qt_gui Qt6::Gui LOCATION)
owning_packages(linked_packages ${qt_widgets} ${qt_gui})
if(linked_packages)
  list(REMOVE_ITEM runtime_plugin_packages ${linked_packages})
endif()
list(JOIN runtime_plugin_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME line-transfer)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Line Transfer developers")
set(CPACK_PACKAGE_CONTACT "Line Transfer developers <line-transfer@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Its line breaks are kept: a control file's description lines should stay short.
set(CPACK_PACKAGE_DESCRIPTION "Two small desktop programs. Client connects to a host and port
and sends the line typed into its window or a file picked in a dialog. Server
listens on a port, logs every line it receives and stores every file in
downloads/ below its working directory.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
