# Modest, the HTML5 parser with CSS selectors, as the target vorn::modest.
#
# Debian packages it; vcpkg and Homebrew do not. Windows and macOS builds on their own systems therefore
# compile it from its source, fetched at the commit Debian 12 packages (0.0~git20210803.2540a03): a full
# commit id pins the exact content, as a hash of an archive would. VORN_FETCH_MODEST=ON does the same on
# another system (it needs git and the network at configure time). The Windows build made on Debian
# finds it in its dependency prefix, built from Debian's source package (scripts/windows_deps.sh).
if(WIN32 OR APPLE)
    set(_vorn_fetch_modest_default ON)
else()
    set(_vorn_fetch_modest_default OFF)
endif()
option(VORN_FETCH_MODEST "Build Modest from its pinned source instead of using an installed one"
       ${_vorn_fetch_modest_default})

if(NOT VORN_FETCH_MODEST)
    # The Debian package ships neither pkg-config data nor a usable package configuration; its header
    # and library are found directly.
    find_path(MODEST_INCLUDE_DIR modest/finder/finder.h REQUIRED)
    find_library(MODEST_LIBRARY NAMES modest_static modest REQUIRED)
    add_library(vorn::modest UNKNOWN IMPORTED)
    set_target_properties(vorn::modest PROPERTIES IMPORTED_LOCATION ${MODEST_LIBRARY}
                                                  INTERFACE_INCLUDE_DIRECTORIES ${MODEST_INCLUDE_DIR})
    return()
endif()

include(FetchContent)
FetchContent_Declare(modest
    GIT_REPOSITORY https://github.com/lexborisov/Modest.git
    GIT_TAG 2540a03259fc62fe15f47e85c20b2eedd5af66de)
# Populated and added by hand rather than with FetchContent_MakeAvailable, which before CMake 3.28
# cannot keep the subproject's install rules (its headers, library and package files) out of the
# installers.
if(POLICY CMP0169)
    cmake_policy(SET CMP0169 OLD)
endif()
FetchContent_GetProperties(modest)
if(NOT modest_POPULATED)
    FetchContent_Populate(modest)
endif()

# Without Modest's own threads: VORN parses on its own threads in Modest's single-threaded mode, and
# Modest's threads are POSIX threads, which Windows lacks. Of its targets only the static library is
# built, as VORN links it.
set(MyCORE_BUILD_WITHOUT_THREADS ON CACHE INTERNAL "")
set(MyHTML_BUILD_WITHOUT_THREADS ON CACHE INTERNAL "")
# Modest makes "d" the suffix of debug libraries through the cache, where it would rename VORN's own
# debug programs as well.
if(NOT DEFINED CACHE{CMAKE_DEBUG_POSTFIX})
    set(CMAKE_DEBUG_POSTFIX "" CACHE STRING "Suffix of debug binaries")
endif()
# SYSTEM: warnings in Modest's headers are not VORN's to fix, and VORN builds with warnings as errors.
add_subdirectory(${modest_SOURCE_DIR} ${modest_BINARY_DIR} EXCLUDE_FROM_ALL SYSTEM)

# Modest builds itself with -Werror, which newer compilers than its own turn against it; and hands
# MSVC its warning switches as preprocessor definitions (/D/wd4100), which are dropped here.
if(MSVC)
    get_target_property(_vorn_modest_definitions modest_static COMPILE_DEFINITIONS)
    list(FILTER _vorn_modest_definitions EXCLUDE REGEX "^/")
    set_property(TARGET modest_static PROPERTY COMPILE_DEFINITIONS ${_vorn_modest_definitions})
else()
    target_compile_options(modest_static PRIVATE -Wno-error)
endif()
add_library(vorn::modest ALIAS modest_static)
