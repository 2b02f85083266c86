# Cache preload (cmake -C) for the Debian package: the compiler and linker flags Debian's own
# builds use, hardening included, from dpkg-buildflags.
set(ENV{DEB_BUILD_MAINT_OPTIONS} "hardening=+all")
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    # From the top of the sources, so that -ffile-prefix-map keeps build paths out of the binary.
    execute_process(COMMAND dpkg-buildflags --get ${kind} OUTPUT_VARIABLE ${kind}
                    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/..
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endforeach()
# CMake has no CPPFLAGS of its own: the preprocessor flags (_FORTIFY_SOURCE) go with the
# compiler's.
set(CMAKE_CXX_FLAGS "${CPPFLAGS} ${CXXFLAGS}" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS "${LDFLAGS}" CACHE STRING "" FORCE)
set(CMAKE_SHARED_LINKER_FLAGS "${LDFLAGS}" CACHE STRING "" FORCE)
# Debian's optimisation level (-O2) rather than the Release type's own.
set(CMAKE_CXX_FLAGS_RELEASE "-DNDEBUG" CACHE STRING "" FORCE)
