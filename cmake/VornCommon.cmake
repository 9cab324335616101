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
    if(VORN_WARNINGS_AS_ERRORS)
        target_compile_options(vorn_common INTERFACE -Werror)
    endif()
endif()
if(VORN_SANITIZE AND NOT MSVC)
    target_compile_options(vorn_common INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                 -fno-sanitize-recover=undefined)
    target_link_options(vorn_common INTERFACE -fsanitize=address,undefined)
endif()
