# Installation as a desktop application (cmake --install) and the Debian package
# (cpack -G DEB), from the files in data/.
include(GNUInstallDirs)

set(PAPERLARK_MAINTAINER "Paperlark developers <paperlark@users.noreply.github.com>")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The license text as a copyright file's paragraph: indented, blank lines as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(FIND "${license}" "Permission" start)
string(SUBSTRING "${license}" ${start} -1 license)
string(STRIP "${license}" license)
string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
string(REGEX REPLACE "\n" "\n " license "${license}")
set(PAPERLARK_LICENSE_TEXT " ${license}")

# The changelog wants the release date as RFC 2822.
execute_process(COMMAND date -u -R -d ${PAPERLARK_RELEASE_DATE}
                OUTPUT_VARIABLE PAPERLARK_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)

set(data ${PROJECT_SOURCE_DIR}/data)
set(out ${PROJECT_BINARY_DIR}/data)
configure_file(${data}/app.desktop.in ${out}/${PAPERLARK_APP_ID}.desktop @ONLY)
configure_file(${data}/app.metainfo.xml.in ${out}/${PAPERLARK_APP_ID}.metainfo.xml @ONLY)
configure_file(${data}/copyright.in ${out}/copyright @ONLY)
configure_file(${data}/changelog.in ${out}/changelog @ONLY)
configure_file(${data}/paperlark.1.in ${out}/paperlark.1 @ONLY)

# Compressed as Debian wants them, without a time stamp so that builds repeat.
add_custom_command(
    OUTPUT ${out}/changelog.gz ${out}/paperlark.1.gz
    COMMAND gzip -9nc ${out}/changelog > ${out}/changelog.gz
    COMMAND gzip -9nc ${out}/paperlark.1 > ${out}/paperlark.1.gz
    DEPENDS ${out}/changelog ${out}/paperlark.1
    VERBATIM)
add_custom_target(paperlark_docs ALL DEPENDS ${out}/changelog.gz ${out}/paperlark.1.gz)

install(TARGETS paperlark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${out}/${PAPERLARK_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${out}/${PAPERLARK_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${data}/icons/paperlark.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${PAPERLARK_APP_ID}.svg)
foreach(size 16 24 32 48 64 128 256)
    install(FILES ${data}/icons/paperlark-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${PAPERLARK_APP_ID}.png)
endforeach()
install(FILES ${out}/paperlark.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${out}/copyright ${out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/paperlark)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME paperlark)
set(CPACK_PACKAGE_VENDOR "Paperlark developers")
set(CPACK_PACKAGE_CONTACT ${PAPERLARK_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download serialised web novels into text and EPUB books")
set(CPACK_PACKAGE_DESCRIPTION
    "Paperlark downloads a serialised web novel. Given the address of the book's
table-of-contents page and the page encoding, it lists the chapter links, lets
the user edit the list and preview a chapter, saves every chapter as a
numbered text file, with a record of failed chapters, retry, stop and resume,
and merges the chapters into one plain-text book or an EPUB book.

The window is in Chinese.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from the binary; the window's Chinese face and the browser
# opener ("打开网站") from these.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
