# Installing and packaging.  On POSIX systems `cmake --install` lays out the
# program, its manual page and the sample files as a Unix tool does, and
# CPack makes a Debian package of them; on Windows it lays out what the .zip
# holds: pdbwrap.exe, a README.txt and the samples, all at the top.

include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

# The samples by name: whatever else lies in examples/ (the databases of a
# run there, a file read back out of one) stays out of the packages.
list(TRANSFORM PDBWRAP_SAMPLES PREPEND examples/ OUTPUT_VARIABLE pdbwrap_sample_files)

# Installs the manual page `page` (in section 1) on POSIX.  Debian ships
# manual pages compressed with gzip -9n (no name, no time, so the package
# builds the same twice); the target `target` makes the compressed page.
function(install_man_page page target)
  find_program(PDBWRAP_GZIP gzip)
  if(PDBWRAP_GZIP)
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${page} ${page}
      COMMAND ${PDBWRAP_GZIP} -9nf ${page}
      DEPENDS ${PROJECT_SOURCE_DIR}/${page}
      VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${page}.gz)
    install(FILES ${PROJECT_BINARY_DIR}/${page}.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endfunction()

if(WIN32)
  install(TARGETS pdbwrap RUNTIME DESTINATION .)
  # Notepad before Windows 10 shows a file without CR LF as one long line.
  configure_file(packaging/README.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
  install(FILES ${pdbwrap_sample_files} DESTINATION examples)
else()
  install(TARGETS pdbwrap RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install_man_page(pdbwrap.1 man_page)
  install(FILES ${pdbwrap_sample_files}
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()

# pdbunwrap beside pdbwrap, with its manual page; the .zip carries both
# pages beside the programs.
if(WIN32)
  install(TARGETS pdbunwrap RUNTIME DESTINATION .)
  install(FILES pdbwrap.1 pdbunwrap.1 DESTINATION .)
else()
  install(TARGETS pdbunwrap RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install_man_page(pdbunwrap.1 unwrap_man_page_gz)
endif()

set(PDBWRAP_MAINTAINER "pdbwrap maintainers <pdbwrap@example.org>"
    CACHE STRING "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME pdbwrap)
set(CPACK_PACKAGE_VENDOR "pdbwrap")
set(CPACK_PACKAGE_CONTACT "${PDBWRAP_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "wrap music, image and data files into Palm OS databases")
# Kept within 80 columns, as Debian shows it.
set(CPACK_PACKAGE_DESCRIPTION
"pdbwrap prepares files for copying to a Palm OS handheld. Started in a
folder, it wraps every FastTracker 2 module (.xm) and instrument (.xi),
bitmap (.bmp), JPEG picture (.jpg) and data file (.dat) there, byte for
byte, into a Palm OS record database (.pdb) beside it, with type DWAK and
creator KERV, and prints one report line per file. pdbunwrap writes the
files back out of such databases.")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  # Explorer's "Extract all" already makes a folder named after the .zip.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # dpkg-shlibdeps (from dpkg-dev) writes Depends from the libraries the
  # program links against, with the versions its symbols need.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
