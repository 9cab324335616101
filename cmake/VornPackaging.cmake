# Installers. `cpack` in a build folder makes the one for the system it runs on:
#   Linux    a Debian package (vorn_<version>_<arch>.deb), built and installed by the test command
#   macOS    a drag-and-drop disk image holding VORN.app
#   Windows  the portable folder as a zip (the installer: packaging/windows/vorn.nsi)
# The Debian package and the Windows ones are built on the project's Debian machines; the macOS one is
# kept in step with them here so that a macOS build machine needs nothing but this file.

set(CPACK_PACKAGE_NAME "vorn")
set(CPACK_PACKAGE_VENDOR "VORN")
set(CPACK_PACKAGE_CONTACT "VORN <vorn-app@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Storage-sale assistant for KREAM sellers (Korean)")
set(CPACK_PACKAGE_DESCRIPTION
    "VORN drives the locally installed Chrome through chromedriver to log in to a seller's KREAM account, \
search the catalogue, read which sizes can go to storage sale, and work through a persisted queue of \
storage-sale requests.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://vorn-app.github.io/VORN/")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY "VORN")
set(CPACK_PACKAGE_ICON ${PROJECT_SOURCE_DIR}/assets/icon.png)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

# Qt's own Korean texts (standard buttons, the line edits' menus), which start-up loads for the Korean
# window. The Debian package depends on Qt's translations package; the macOS and Windows installers
# carry the file themselves, in a "translations" folder where the program looks first.
set(VORN_QT_KOREAN_QM "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_TRANSLATIONS}/qtbase_ko.qm")
function(vorn_install_qt_korean_translation destination)
    if(EXISTS "${VORN_QT_KOREAN_QM}")
        install(FILES "${VORN_QT_KOREAN_QM}" DESTINATION "${destination}")
    else()
        message(WARNING "Qt's Korean translation is missing (${VORN_QT_KOREAN_QM}): the installer's program "
                        "will show Qt's buttons in English")
    endif()
endfunction()

if(UNIX AND NOT APPLE)
    include(GNUInstallDirs)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/vorn.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${PROJECT_SOURCE_DIR}/assets/icon.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
            RENAME vorn.png)

    set(CPACK_GENERATOR "DEB")
    set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
    set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
    # The linked libraries (Qt, libcurl, QtKeychain, Modest, libzip, spdlog, fmt) are found by
    # dpkg-shlibdeps; what is loaded at run time or started as a program is named here: Qt's platform
    # plugins, Qt's translations, a browser with its driver, and a Secret Service for the credential store.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n, chromium | google-chrome-stable")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "chromium-driver, gnome-keyring | kwalletmanager, fonts-noto-cjk")
elseif(APPLE)
    # VORN.app: Info.plist keys come from the target's MACOSX_BUNDLE_* properties; macdeployqt, run on the
    # installed bundle, brings Qt's frameworks and plugins in before the image is made.
    set_target_properties(vorn PROPERTIES
        OUTPUT_NAME "VORN"
        MACOSX_BUNDLE_BUNDLE_NAME "VORN"
        MACOSX_BUNDLE_GUI_IDENTIFIER "io.github.vorn-app.vorn"
        MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
        MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION}
        MACOSX_BUNDLE_ICON_FILE "icon.icns"
        MACOSX_BUNDLE_COPYRIGHT "VORN")
    target_sources(vorn PRIVATE ${PROJECT_SOURCE_DIR}/assets/icon.icns)
    set_source_files_properties(${PROJECT_SOURCE_DIR}/assets/icon.icns PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
    vorn_install_qt_korean_translation("VORN.app/Contents/Resources/translations")
    set(CPACK_GENERATOR "DragNDrop")
    set(CPACK_DMG_VOLUME_NAME "VORN ${PROJECT_VERSION}")
    set(CPACK_DMG_FORMAT "UDZO")
elseif(WIN32)
    # The portable folder as a zip. Qt's DLLs and plugins, the MinGW runtime and the other libraries are
    # put beside vorn.exe by `scripts/vorn.sh windows`, which also makes the installer from the same
    # folder with packaging/windows/vorn.nsi (per-user, Korean, no administrator rights needed).
    if(CMAKE_CROSSCOMPILING AND NOT EXISTS "${VORN_QT_KOREAN_QM}")
        # Qt's translations are the same files for every system: the build machine's own.
        set(VORN_QT_KOREAN_QM "${QT_HOST_PATH}/share/qt6/translations/qtbase_ko.qm")
    endif()
    vorn_install_qt_korean_translation("translations")
    set(CPACK_GENERATOR "ZIP")
    set(CPACK_PACKAGE_FILE_NAME "VORN-${PROJECT_VERSION}-windows-x64")
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()

include(CPack)
