# The build-information record. A release build records the project version and the moment of the
# build (ISO 8601 with seconds and UTC offset); a developer build leaves both empty, so the program
# falls back to its package metadata, the shipped VERSION file or its defaults.
if(VORN_RELEASE_BUILD)
    set(VORN_BUILD_VERSION "${PROJECT_VERSION}")
    if(CMAKE_HOST_UNIX)
        execute_process(COMMAND date "+%Y-%m-%dT%H:%M:%S%z" OUTPUT_VARIABLE _vorn_now
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        # date prints +0900; ISO 8601 extended form wants +09:00.
        string(REGEX REPLACE "([+-][0-9][0-9])([0-9][0-9])$" "\\1:\\2" VORN_BUILD_TIME "${_vorn_now}")
    else()
        string(TIMESTAMP _vorn_now "%Y-%m-%dT%H:%M:%S" UTC)
        set(VORN_BUILD_TIME "${_vorn_now}+00:00")
    endif()
else()
    set(VORN_BUILD_VERSION "")
    set(VORN_BUILD_TIME "")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_info.h.in ${CMAKE_BINARY_DIR}/generated/build_info.h @ONLY)
file(WRITE ${CMAKE_BINARY_DIR}/generated/VERSION "${PROJECT_VERSION}\n")
