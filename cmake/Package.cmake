# The Debian package nobrel_<version>_amd64.deb: `cpack --config build/CPackConfig.cmake`, or
# scripts/package.sh, which also checks it. Everything it installs is root's and read-only for
# everyone else (programs 0755, data 0644); what the programs write lives in the working folder.
set(NOBREL_PROGRAM_FOLDER opt/nobrel)

install(TARGETS kalmora eet_gateway_sim velmor DESTINATION ${NOBREL_PROGRAM_FOLDER})
# The update program runs from the program folder under the name it expects there.
install(CODE "file(RENAME \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${NOBREL_PROGRAM_FOLDER}/velmor\"
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${NOBREL_PROGRAM_FOLDER}/velmor1\")")
install(FILES eet/testdata/EETXMLSchema.xsd eet/testdata/EET_CA1_Playground-ca.crt DESTINATION ${NOBREL_PROGRAM_FOLDER})
# The shop's sample settings are the demo's, with the demo's certificate and gateway switched off
# until the technician fills in the trader's own.
file(READ demo/konfigurace.ini sample)
string(REGEX REPLACE "\n(certifikat_soubor|certifikat_heslo|brana_eet|brana_ca) =" "\n#\\1 =" sample "${sample}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/vzor/konfigurace.ini "${sample}")
install(FILES demo/hlavicka.txt demo/paticka.txt ${CMAKE_CURRENT_BINARY_DIR}/vzor/konfigurace.ini
        DESTINATION ${NOBREL_PROGRAM_FOLDER}/vzor)
# Tells kalmora and velmor that the package manager owns the folder (core/program_folder.h).
install(FILES packaging/spravuje-balicek DESTINATION ${NOBREL_PROGRAM_FOLDER})
install(PROGRAMS packaging/kalmora.sh DESTINATION usr/bin RENAME kalmora)
install(FILES packaging/nobrel.desktop DESTINATION usr/share/applications)
install(FILES packaging/nobrel.svg DESTINATION usr/share/icons/hicolor/scalable/apps)
install(FILES packaging/60-nobrel.rules DESTINATION lib/udev/rules.d)
# The readers of the udev rules, for software centres that offer packages for plugged-in hardware.
install(FILES packaging/nobrel.metainfo.xml DESTINATION usr/share/metainfo)
install(FILES packaging/lintian-overrides DESTINATION usr/share/lintian/overrides RENAME nobrel)
install(FILES packaging/copyright DESTINATION usr/share/doc/nobrel)
# Debian wants a compressed changelog beside the copyright.
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND gzip -n -9 -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
add_custom_target(package_changelog ALL DEPENDS ${changelog})
install(FILES ${changelog} DESTINATION usr/share/doc/nobrel)
set(manual ${CMAKE_CURRENT_BINARY_DIR}/kalmora.1.gz)
add_custom_command(OUTPUT ${manual}
  COMMAND gzip -n -9 -c ${PROJECT_SOURCE_DIR}/packaging/kalmora.1 > ${manual}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/kalmora.1)
add_custom_target(package_manual ALL DEPENDS ${manual})
install(FILES ${manual} DESTINATION usr/share/man/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nobrel)
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Nobrel <vyvoj@nobrel.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cash register for Czech traders registering sales with EET")
set(CPACK_PACKAGE_DESCRIPTION
  "Nobrel is a desktop cash register. Receipts keyed on a page, read by a\nbarcode reader or taken from CSV files are checked, registered with the\nEET service, printed and kept in a journal.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "cups-client, fonts-dejavu-core, adduser")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xvfb")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# Builds the package from this tree and checks it: lintian, contents, the unpacked kalmora's
# first start under Xvfb with a fresh home.
add_test(NAME debian_package COMMAND ${PROJECT_SOURCE_DIR}/packaging/tests/package-test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(debian_package PROPERTIES TIMEOUT 600 LABELS "gui;package" COST 10)
