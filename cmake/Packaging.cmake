# A Debian package of the program: `cmake --build build --target package` (or, in build/,
# `cpack -G DEB`) writes build/glimmerdeck_<version>_<arch>.deb. dpkg-shlibdeps works out the
# Depends line from the libraries the program links.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glimmerdeck)
set(CPACK_PACKAGE_VENDOR "Glimmerdeck developers")
set(CPACK_PACKAGE_CONTACT "Glimmerdeck developers <glimmerdeck@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Shows up to ten JPEG pictures as a row of flat pictures standing in a 3D scene,\n\
with a camera moved by the picture list, the mouse, the wheel and touch.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not linked, but wanted: the Japanese captions need a font with those glyphs, and Qt's Wayland
# platform plugin lets the program run as a native Wayland client (else it goes through XWayland).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, fonts-symbola, qt6-wayland")
set(CPACK_STRIP_FILES ON)
include(CPack)
