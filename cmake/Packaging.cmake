# A Debian package of the program: `cmake --build build --target package` (or, in build/,
# `cpack -G DEB`) writes build/glimmerdeck_<version>_<arch>.deb. dpkg-shlibdeps works out the
# Depends line from the libraries the program links. Two builds of one commit give the same bytes
# (cmake/CPackProject.cmake).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glimmerdeck)
set(CPACK_PACKAGE_VENDOR "The Glimmerdeck developers")
# The project, not a person, at glimmerdeck.invalid: the project has no domain of its own, and a
# made-up one could be somebody's. A name under .invalid is reserved never to resolve, so the
# address has the form Debian's policy asks for and mail to it reaches nobody else. It is the one
# that signs the changelog (cmake/Release.cmake).
set(CPACK_PACKAGE_CONTACT "${GLIMMERDECK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${GLIMMERDECK_MAINTAINER}")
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
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackProject.cmake)
set(CPACK_GLIMMERDECK_RELEASE_EPOCH ${GLIMMERDECK_RELEASE_EPOCH})
include(CPack)
