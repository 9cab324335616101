# Settings every target of the project shares: language level, warnings and Qt safety switches.
add_library(vorn_common INTERFACE)
target_compile_features(vorn_common INTERFACE cxx_std_20)
target_compile_definitions(vorn_common INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_URL_CAST_FROM_STRING
    QT_USE_QSTRINGBUILDER
    SPDLOG_FMT_EXTERNAL)
if(MSVC)
    # Korean literals in the sources are UTF-8.
    target_compile_options(vorn_common INTERFACE /utf-8 /W4 /permissive-)
    if(VORN_WARNINGS_AS_ERRORS)
        target_compile_options(vorn_common INTERFACE /WX)
    endif()
else()
    target_compile_options(vorn_common INTERFACE -Wall -Wextra -Wpedantic -Wold-style-cast -Wshadow)
    # Objects carry paths relative to the checkout (debug information, __FILE__), so that they are the
    # same bytes in every clone and a compiler cache can hand them from one clone to another.
    target_compile_options(vorn_common INTERFACE -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
    if(VORN_WARNINGS_AS_ERRORS)
        target_compile_options(vorn_common INTERFACE -Werror)
    endif()
endif()
if(VORN_SANITIZE AND NOT MSVC)
    target_compile_options(vorn_common INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                 -fno-sanitize-recover=undefined)
    target_link_options(vorn_common INTERFACE -fsanitize=address,undefined)
endif()

# A compiler cache, when installed, serves every build. Paths under the checkout are hashed relative
# to it, so a fresh clone in another folder hits the objects of an earlier build of the same sources.
option(VORN_USE_CCACHE "Compile through ccache when it is installed" ON)
find_program(VORN_CCACHE_PROGRAM ccache)
if(VORN_USE_CCACHE AND VORN_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
                                    ${VORN_CCACHE_PROGRAM})
endif()

# Every test program links the whole project, some seventy of them in each tree: LLVM's linker, when
# installed, links them in well under half the time of the system's default one.
option(VORN_USE_LLD "Link with LLVM's lld when it is installed" ON)
if(VORN_USE_LLD AND NOT MSVC AND NOT APPLE AND NOT WIN32)
    include(CheckLinkerFlag)
    check_linker_flag(CXX -fuse-ld=lld VORN_LLD_LINKS)
    if(VORN_LLD_LINKS)
        add_link_options(-fuse-ld=lld)
    endif()
endif()

# Qt Test puts this build's and this checkout's absolute folders on the compile line of everything that
# links it (for QFINDTESTDATA, which no test here uses), and into every test's main: each clone in
# another folder then compiled all the tests anew. Without them the cache serves the tests too.
if(TARGET Qt6::Test)
    get_target_property(_vorn_qt_test_definitions Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
    if(_vorn_qt_test_definitions)
        list(FILTER _vorn_qt_test_definitions EXCLUDE REGEX "^QT_TESTCASE_(BUILD|SOURCE)DIR=")
        set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${_vorn_qt_test_definitions}")
    endif()
endif()
