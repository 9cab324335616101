# Compiles every source file that only a Windows build takes, for syntax only, with the MinGW-w64 cross
# compiler of Debian, so that Windows code meets a compiler here before it meets MSVC on a builder.
# Run by CTest (tests/CMakeLists.txt) as
#   cmake -DSOURCES=<files> -DINCLUDE_DIRS=<folders> -DFLAGS=<warning flags> -P check_windows_sources.cmake
# A machine without the cross compiler skips the check: the line "MinGW-w64 not found" tells CTest so.
cmake_minimum_required(VERSION 3.25)

# The "posix" flavour: only it has std::thread and std::mutex, which the Windows files use.
find_program(MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix)
if(NOT MINGW_CXX)
    message("MinGW-w64 not found (x86_64-w64-mingw32-g++-posix, Debian package g++-mingw-w64-x86-64-posix): "
            "the Windows sources are not checked")
    return()
endif()
if(NOT SOURCES)
    message(FATAL_ERROR "no Windows source files were handed over: src/CMakeLists.txt no longer finds them")
endif()

set(arguments -std=c++20 -fsyntax-only ${FLAGS}
              # Qt's Windows builds compile everything with the wide-character interface.
              -DUNICODE -D_UNICODE)
foreach(dir IN LISTS INCLUDE_DIRS)
    list(APPEND arguments -I${dir})
endforeach()

set(failed "")
foreach(source IN LISTS SOURCES)
    execute_process(COMMAND ${MINGW_CXX} ${arguments} ${source} RESULT_VARIABLE status
                    OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(status EQUAL 0)
        message("accepted: ${source}")
    else()
        message("refused: ${source}\n${output}")
        list(APPEND failed ${source})
    endif()
endforeach()
if(failed)
    list(JOIN failed "\n  " failed_lines)
    message(FATAL_ERROR "MinGW-w64 refuses:\n  ${failed_lines}")
endif()
