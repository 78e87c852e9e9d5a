# Installing and packaging.  On POSIX systems `cmake --install` lays out the
# program, its manual page and the sample files as a Unix tool does, and
# CPack makes a Debian package of them; on Windows it lays out what the .zip
# holds, in one folder: the programs, their manual pages as text, a
# README.txt, the licence and the samples.

include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

# The samples by name: whatever else lies in examples/ (the databases of a
# run there, a file read back out of one) stays out of the packages.
list(TRANSFORM PDBWRAP_SAMPLES PREPEND examples/ OUTPUT_VARIABLE pdbwrap_sample_files)

# Installs `file` of the source tree into `destination` on POSIX, compressed
# as Debian ships manual pages and changelogs: gzip -9n (no name, no time,
# so the package builds the same twice).  The target `target` makes it.
function(install_gzipped file destination target)
  find_program(PDBWRAP_GZIP gzip)
  get_filename_component(name ${file} NAME)
  if(PDBWRAP_GZIP)
    add_custom_command(
      OUTPUT ${name}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${file} ${name}
      COMMAND ${PDBWRAP_GZIP} -9nf ${name}
      DEPENDS ${PROJECT_SOURCE_DIR}/${file}
      VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${name}.gz)
    install(FILES ${PROJECT_BINARY_DIR}/${name}.gz DESTINATION ${destination})
  else()
    install(FILES ${file} DESTINATION ${destination})
  endif()
endfunction()

if(WIN32)
  install(TARGETS pdbwrap RUNTIME DESTINATION .)
  # Notepad before Windows 10 shows a file without CR LF as one long line.
  configure_file(packaging/README.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
  configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .)
  install(FILES ${pdbwrap_sample_files} DESTINATION examples)
else()
  install(TARGETS pdbwrap RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install_gzipped(pdbwrap.1 ${CMAKE_INSTALL_MANDIR}/man1 man_page)
  install(FILES ${pdbwrap_sample_files}
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  # Debian's places: the licence in a machine-readable copyright file, and
  # the changelog of a native package as changelog.gz.
  install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install_gzipped(packaging/changelog ${CMAKE_INSTALL_DOCDIR} changelog_gz)
endif()

# pdbunwrap beside pdbwrap, with its manual page; the .zip carries both
# pages beside the programs, rendered as text that Notepad shows.
if(WIN32)
  install(TARGETS pdbunwrap RUNTIME DESTINATION .)
  find_program(PDBWRAP_GROFF groff)
  if(NOT PDBWRAP_GROFF)
    message(FATAL_ERROR
      "groff (Debian: groff-base) renders the manual pages for the .zip")
  endif()
  foreach(page pdbwrap pdbunwrap)
    add_custom_command(
      OUTPUT ${page}.txt
      COMMAND ${CMAKE_COMMAND} -DGROFF=${PDBWRAP_GROFF}
              -DPAGE=${PROJECT_SOURCE_DIR}/${page}.1
              -DOUTPUT=${PROJECT_BINARY_DIR}/${page}.txt
              -P ${PROJECT_SOURCE_DIR}/cmake/render-man-page.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/${page}.1
              ${PROJECT_SOURCE_DIR}/cmake/render-man-page.cmake
      VERBATIM)
    list(APPEND pdbwrap_rendered_pages ${PROJECT_BINARY_DIR}/${page}.txt)
  endforeach()
  add_custom_target(man_pages_text ALL DEPENDS ${pdbwrap_rendered_pages})
  install(FILES ${pdbwrap_rendered_pages} DESTINATION .)
else()
  install(TARGETS pdbunwrap RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install_gzipped(pdbunwrap.1 ${CMAKE_INSTALL_MANDIR}/man1 unwrap_man_page_gz)
  # A stripped install (the .deb, `cmake --install --strip`) also drops the
  # compilers' notes, as Debian's own packages do.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program pdbwrap pdbunwrap)
        execute_process(COMMAND \"${CMAKE_STRIP}\"
          --remove-section=.comment --remove-section=.note
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
          COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()")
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
  # Everything in one folder named like the .zip, so that no unpacker
  # scatters the files among the user's own.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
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
