# Debian's hardening flags (dpkg-buildflags with every hardening feature): stack protector,
# FORTIFY_SOURCE, format checks, RELRO with immediate binding, and position-independent
# executables; with stack clash protection and control-flow protection, which Debian's later
# releases add on amd64 and hardening-check asks for. Only the hardening flags are taken;
# optimisation and debug information stay the tree's own. Not in the sanitizer tree, whose
# instrumentation FORTIFY_SOURCE gets in the way of.
option(NOBREL_HARDENING "Build with Debian's hardening flags" ON)
if(NOT NOBREL_HARDENING OR NOBREL_SANITIZE)
  return()
endif()
find_program(NOBREL_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)

function(nobrel_buildflags area out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${NOBREL_DPKG_BUILDFLAGS} --get ${area}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

nobrel_buildflags(CPPFLAGS cppflags)
nobrel_buildflags(CXXFLAGS cxxflags)
nobrel_buildflags(LDFLAGS ldflags)
foreach(flag ${cppflags} ${cxxflags})
  if(flag MATCHES "^-(D_FORTIFY_SOURCE|fstack-|fcf-protection|Wformat|Werror=format)")
    add_compile_options(${flag})
  endif()
endforeach()
add_compile_options(-fstack-clash-protection -fcf-protection)
foreach(flag ${ldflags})
  if(flag MATCHES "^-Wl,-z,(relro|now)$")
    add_link_options(${flag})
  endif()
endforeach()
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
