# Install rules and the two packages.
#
#   cmake --install build --prefix DIR   bin/, share/man/man1/, share/doc/vandrusk/
#   cpack -G DEB   (native build)        vandrusk_1.0-1_amd64.deb
#   cpack -G DEB   (aarch64 cross build) vandrusk_1.0-1_arm64.deb
#   cpack -G ZIP   (mingw build)         vandrusk-1.0-win32.zip
#
# Included at the end of the top-level CMakeLists.txt, once both programs'
# targets exist.

include(GNUInstallDirs)

set(vandrusk_programs vandrusk vandrusk-batch)

# What the packages hold, for scripts/package.sh to build without the test
# programs: in a cross build, building those runs each under its emulator to
# list its tests, and the Windows ones need Wine, which a machine that only
# makes the packages has no use for. For the same reason cpack (through the
# preinstall target) does not build everything first.
add_custom_target(vandrusk_packaged)
add_dependencies(vandrusk_packaged ${vandrusk_programs})
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

# Files and folders as a package wants them, whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})

set(CPACK_PACKAGE_NAME vandrusk)
set(CPACK_PACKAGE_VENDOR "Vandrusk developers")
# The package's Maintainer and the changelog's signature. Debian wants a
# mail domain that can exist: a .local one is refused.
set(VANDRUSK_MAINTAINER "Vandrusk developers <dev@vandrusk.example>"
    CACHE STRING "Maintainer of the Debian package, as Name <address>")
set(CPACK_PACKAGE_CONTACT "${VANDRUSK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "change the sample rate a WAVE file declares, without resampling")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES TRUE)

if(WIN32)
  # One folder to unpack anywhere: the programs and the README as a Windows
  # text file (CRLF line ends, a name Notepad opens).
  install(TARGETS ${vandrusk_programs} RUNTIME DESTINATION .)
  file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
  string(REPLACE "\r\n" "\n" readme "${readme}")
  string(REPLACE "\n" "\r\n" readme "${readme}")
  file(WRITE ${PROJECT_BINARY_DIR}/README.txt "${readme}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME vandrusk-${PROJECT_VERSION}-win32)
  include(CPack)
  return()
endif()

# What `cmake --install` puts under the prefix: the programs, their manual
# pages and the README.
install(TARGETS ${vandrusk_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)
foreach(program IN LISTS vandrusk_programs)
  install(FILES ${PROJECT_SOURCE_DIR}/man/${program}.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT manual)
endforeach()
# bash-completion loads a command's completion from this folder on first use
# (not in the Windows zip: no bash there).
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash-completion/vandrusk-batch
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT programs)
endif()

# The Debian package holds the same, but with the manual pages compressed
# (gzip -9n, no name or time stamp inside), and a copyright file and a
# changelog beside the README. These go only into the package: a plain
# install leaves them out.
set(debian_dir ${PROJECT_BINARY_DIR}/debian)
set(debian_pages)
foreach(program IN LISTS vandrusk_programs)
  add_custom_command(OUTPUT ${debian_dir}/${program}.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${debian_dir}
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/man/${program}.1 > ${debian_dir}/${program}.1.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${program}.1
    VERBATIM)
  list(APPEND debian_pages ${debian_dir}/${program}.1.gz)
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${debian_dir}/changelog @ONLY)
add_custom_command(OUTPUT ${debian_dir}/changelog.Debian.gz
  COMMAND gzip -9nc ${debian_dir}/changelog > ${debian_dir}/changelog.Debian.gz
  DEPENDS ${debian_dir}/changelog
  VERBATIM)
add_custom_target(vandrusk_debian_files ALL DEPENDS ${debian_pages} ${debian_dir}/changelog.Debian.gz)
add_dependencies(vandrusk_packaged vandrusk_debian_files)

install(FILES ${debian_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${debian_dir}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
# The programs and the Debian files; the plain manual pages stay out.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};programs;/"
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  # The 64-bit ARM package of the cross build. CPack's own dpkg-shlibdeps run
  # would look up the build machine's libraries; cmake/arm64_depends.cmake.in
  # computes the Depends from Debian's arm64 ones when cpack runs.
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(arm64_programs)
  foreach(program IN LISTS vandrusk_programs)
    list(APPEND arm64_programs $<TARGET_FILE:${program}>)
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/arm64_depends.cmake.in
                 ${PROJECT_BINARY_DIR}/arm64_depends.cmake.in2 @ONLY)
  # The programs' paths as the generator places them.
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/arm64_depends.cmake
       INPUT ${PROJECT_BINARY_DIR}/arm64_depends.cmake.in2)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/arm64_depends.cmake)
endif()
# CPack puts the summary line above this text; an empty line separates paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Vandrusk fixes or changes the sample rate that a 16-bit PCM WAVE file
declares. It shows the file's channels, sample rate, resolution, length
and duration, asks for a new rate and an output file name, and writes a
copy whose header declares the new rate, with the byte rate recomputed.
The sample bytes are copied unchanged, so the same sound plays faster or
slower: a recording made at 48000 Hz but declared as 44100 Hz plays at its
true speed again.

vandrusk is an interactive terminal program. vandrusk-batch changes the
declared rate of many WAVE files from the command line, in place or into
another folder, and shows their header data as text or JSON Lines.")
include(CPack)
