# Writes the AppStream metainfo from its template. app/CMakeLists.txt includes this file; the
# package test also runs it as a script, to validate the screenshot entry that a build without a
# screenshot address leaves out:
#   cmake -DTEMPLATE=IN -DOUTPUT=OUT -DID=ID -DVERSION=V -DDATE=YYYY-MM-DD [-DSCREENSHOT_URL=URL]
#         -P cmake/Metainfo.cmake
#
# The screenshot entry needs an http(s) address that software centres fetch the image from; the
# validator refuses files and relative paths. Without one the entry is left out rather than made up.
function(glimmerdeck_write_metainfo template output id version date screenshot_url)
  set(GLIMMERDECK_APPSTREAM_ID "${id}")
  set(PROJECT_VERSION "${version}")
  set(GLIMMERDECK_RELEASE_DATE "${date}")
  set(GLIMMERDECK_METAINFO_SCREENSHOTS "")
  if(screenshot_url)
    if(NOT screenshot_url MATCHES "^https?://")
      message(FATAL_ERROR "the screenshot's address '${screenshot_url}' is not an http(s) address")
    endif()
    string(REPLACE "&" "&amp;" url "${screenshot_url}")
    string(REPLACE "<" "&lt;" url "${url}")
    string(CONCAT GLIMMERDECK_METAINFO_SCREENSHOTS
      "  <screenshots>\n"
      "    <screenshot type=\"default\">\n"
      "      <caption>The ten sample pictures in a row, the first head-on, the list of them on the "
      "right</caption>\n"
      "      <image>${url}</image>\n"
      "    </screenshot>\n"
      "  </screenshots>\n")
  endif()
  configure_file(${template} ${output} @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  glimmerdeck_write_metainfo("${TEMPLATE}" "${OUTPUT}" "${ID}" "${VERSION}" "${DATE}" "${SCREENSHOT_URL}")
endif()
