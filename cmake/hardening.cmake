# Hardened builds.
#
# Windows: every program is marked in its PE header for address space layout
# randomization (--dynamicbase, which keeps the relocations it needs) and
# data execution prevention (--nxcompat). ld 2.36 and later set both by
# default; they are named here so that the build never depends on that.
#
# Native release builds, the Debian package's among them: the distribution's
# flags from dpkg-buildflags with hardening=+all: -D_FORTIFY_SOURCE=2, the
# stack protector, format-string checks, and relocations made read-only and
# bound at load time (relro, now). Executables are position independent
# (PIE), as Debian's compiler makes them by default. The debug, sanitizer and
# fuzz builds keep their own flags. Without dpkg-buildflags (Debian: dpkg-dev)
# the build goes on unhardened, saying so; the package's lintian check then
# fails.

if(WIN32)
  add_link_options(LINKER:--dynamicbase LINKER:--nxcompat)
  return()
endif()
if(VANDRUSK_SANITIZE OR VANDRUSK_FUZZ OR CMAKE_BUILD_TYPE STREQUAL "Debug")
  return()
endif()

find_program(VANDRUSK_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT VANDRUSK_DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags not found (Debian: dpkg-dev): a build without hardening flags")
  return()
endif()

# Only the hardening flags: the optimization and debug flags stay the build
# type's, and the reproducible-build path maps are left out.
set(hardening_env
    "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-all"
    "DEB_CFLAGS_MAINT_STRIP=-g -O2" "DEB_CXXFLAGS_MAINT_STRIP=-g -O2")
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${hardening_env} ${VANDRUSK_DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags
    OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(hardening_${kind} UNIX_COMMAND "${flags}")
endforeach()
add_compile_options(${hardening_CPPFLAGS} ${hardening_CXXFLAGS})
add_link_options(${hardening_LDFLAGS})

include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
list(JOIN hardening_CPPFLAGS " " shown_cppflags)
list(JOIN hardening_CXXFLAGS " " shown_cxxflags)
list(JOIN hardening_LDFLAGS " " shown_ldflags)
message(STATUS "Hardening flags: ${shown_cppflags} ${shown_cxxflags} ${shown_ldflags}")
