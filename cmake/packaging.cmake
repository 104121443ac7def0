# The release packages, made by CPack from the install rules here (scripts/package.sh runs it):
#   Windows: VantorMapsDownloader-<version>-win64.zip: the program, README.txt, the example settings
#            file and the licences of the libraries linked into the program;
#   Linux:   vantor-maps-downloader_<version>_<arch>.deb: the program in /usr/bin, its menu entry,
#            icons and manual page, its documentation, and dependencies found by dpkg-shlibdeps.
# Nothing here changes the build; the rules run only on `cmake --install` and `cpack`. The files
# they take are in packaging/.

set(VANTOR_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(VANTOR_STAGED_DIR ${PROJECT_BINARY_DIR}/packaging)

set(CPACK_PACKAGE_NAME VantorMapsDownloader)
set(CPACK_PACKAGE_VENDOR "The VantorMapsDownloader developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "osu! beatmap downloader working from a ranked date")
# Release builds of the Linux program carry debug information for the tests; players get none.
set(CPACK_STRIP_FILES ON)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# A copy of a text file for the package, made at configure time (again whenever the source
# changes). Options: CONFIGURE fills in @VARIABLES@; CRLF gives Windows line ends, which every
# Notepad shows as lines.
function(vantor_stage_text source destination)
    cmake_parse_arguments(PARSE_ARGV 2 STAGE "CONFIGURE;CRLF" "" "")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(READ ${source} text)
    if(STAGE_CONFIGURE)
        string(CONFIGURE "${text}" text @ONLY)
    endif()
    if(STAGE_CRLF)
        string(REPLACE "\r\n" "\n" text "${text}")
        string(REPLACE "\n" "\r\n" text "${text}")
    endif()
    file(WRITE ${VANTOR_STAGED_DIR}/${destination} "${text}")
endfunction()

if(VANTOR_PLATFORM STREQUAL "win32")
    vantor_stage_text(${VANTOR_PACKAGING_DIR}/windows/README.txt.in README.txt CONFIGURE CRLF)
    # Named after the program, beside it: README.txt tells the player to copy it to
    # VantorMapsDownloader.json, which the program reads.
    vantor_stage_text(${PROJECT_SOURCE_DIR}/docs/settings.example.json VantorMapsDownloader.example.json CRLF)
    file(GLOB VANTOR_LICENCES CONFIGURE_DEPENDS ${VANTOR_PACKAGING_DIR}/windows/licenses/*.txt)
    set(VANTOR_STAGED_LICENCES "")
    foreach(licence ${VANTOR_LICENCES})
        get_filename_component(name ${licence} NAME)
        vantor_stage_text(${licence} licenses/${name} CRLF)
        list(APPEND VANTOR_STAGED_LICENCES ${VANTOR_STAGED_DIR}/licenses/${name})
    endforeach()

    install(TARGETS VantorMapsDownloader RUNTIME DESTINATION .)
    install(FILES ${VANTOR_STAGED_DIR}/README.txt ${VANTOR_STAGED_DIR}/VantorMapsDownloader.example.json
        DESTINATION .)
    install(FILES ${VANTOR_STAGED_LICENCES} DESTINATION licenses)

    set(CPACK_GENERATOR ZIP)
    # The zip holds one folder of this name, so unpacking it never scatters files.
    set(CPACK_PACKAGE_FILE_NAME VantorMapsDownloader-${PROJECT_VERSION}-win64)
else()
    set(VANTOR_DEB_NAME vantor-maps-downloader)
    set(VANTOR_DOC_DIR share/doc/${VANTOR_DEB_NAME})
    # The changelog entry carries the build's date; SOURCE_DATE_EPOCH, when set, fixes it.
    string(TIMESTAMP VANTOR_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
    vantor_stage_text(${VANTOR_PACKAGING_DIR}/linux/changelog.in changelog CONFIGURE)
    vantor_stage_text(${VANTOR_PACKAGING_DIR}/linux/vantor-maps-downloader.1.in ${VANTOR_DEB_NAME}.1 CONFIGURE)
    # Debian wants both compressed, without gzip's name and time stamp (-n).
    find_program(VANTOR_GZIP gzip)
    if(VANTOR_GZIP)
        foreach(name changelog ${VANTOR_DEB_NAME}.1)
            execute_process(COMMAND ${VANTOR_GZIP} -9 -n -c ${VANTOR_STAGED_DIR}/${name}
                OUTPUT_FILE ${VANTOR_STAGED_DIR}/${name}.gz RESULT_VARIABLE gzip_result)
            if(NOT gzip_result EQUAL 0)
                message(FATAL_ERROR "gzip could not compress ${VANTOR_STAGED_DIR}/${name}")
            endif()
        endforeach()
    endif()

    # The program's file keeps its build name; installed, it goes by the Debian-style name that the
    # menu entry runs.
    install(TARGETS VantorMapsDownloader RUNTIME DESTINATION bin)
    install(CODE "file(RENAME \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/VantorMapsDownloader\"
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${VANTOR_DEB_NAME}\")")
    install(FILES ${VANTOR_PACKAGING_DIR}/linux/${VANTOR_DEB_NAME}.desktop DESTINATION share/applications)
    install(FILES ${VANTOR_PACKAGING_DIR}/icon/${VANTOR_DEB_NAME}.svg
        DESTINATION share/icons/hicolor/scalable/apps)
    foreach(size 64 256)
        install(FILES ${VANTOR_PACKAGING_DIR}/icon/${VANTOR_DEB_NAME}-${size}.png
            DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ${VANTOR_DEB_NAME}.png)
    endforeach()
    install(FILES ${VANTOR_PACKAGING_DIR}/linux/copyright ${PROJECT_SOURCE_DIR}/docs/settings.example.json
        DESTINATION ${VANTOR_DOC_DIR})
    if(VANTOR_GZIP)
        install(FILES ${VANTOR_STAGED_DIR}/changelog.gz DESTINATION ${VANTOR_DOC_DIR})
        install(FILES ${VANTOR_STAGED_DIR}/${VANTOR_DEB_NAME}.1.gz DESTINATION share/man/man1)
    endif()

    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_PACKAGE_NAME ${VANTOR_DEB_NAME})
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    # Not "games": Debian keeps that section for packages with games in /usr/games.
    set(CPACK_DEBIAN_PACKAGE_SECTION misc)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER
        "VantorMapsDownloader maintainers <maintainers@users.noreply.c-seed-516152c9.example>")
    # The synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the text under it.
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Finds the osu! install folder in a Wine prefix, lets the player pick a start
date, a ruleset and a package variant on a few pages of big buttons, then asks
a beatmap mirror for every set ranked since that date, page by page, and
downloads each available package (.osz) into the game's Songs folder, ten at
a time, skipping the sets already there.")
    # The libraries come from dpkg-shlibdeps; the text needs a face with Chinese characters, which
    # fontconfig finds in WenQuanYi Micro Hei.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-wqy-microhei)
    set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
endif()

include(CPack)
