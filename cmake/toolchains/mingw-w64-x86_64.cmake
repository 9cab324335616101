# Windows x64 programs built on Debian with its MinGW-w64 cross compiler (the posix thread model,
# which std::thread and std::mutex need). The dependency prefix made by `scripts/vorn.sh windows-deps`
# is searched through VORN_WINDOWS_PREFIX (a cache variable or the environment variable).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_vorn_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_vorn_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_vorn_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_vorn_mingw}-windres)
set(CMAKE_AR ${_vorn_mingw}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_vorn_mingw}-ranlib CACHE FILEPATH "")

if(NOT VORN_WINDOWS_PREFIX AND DEFINED ENV{VORN_WINDOWS_PREFIX})
    set(VORN_WINDOWS_PREFIX "$ENV{VORN_WINDOWS_PREFIX}")
endif()
set(VORN_WINDOWS_PREFIX "${VORN_WINDOWS_PREFIX}" CACHE PATH "Windows dependency prefix")

set(CMAKE_FIND_ROOT_PATH /usr/${_vorn_mingw} ${VORN_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's build tools (moc, rcc, uic) run on this machine: Debian's own Qt of the same version.
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")

# The test programs run from the build tree under Wine, their results printed for CTest.
get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine_run_test.sh ABSOLUTE)

# -O2 as the Linux build's: at -O3 GCC 12 warns falsely (-Wrestrict) inside the standard library,
# which a build with warnings as errors refuses.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "")
