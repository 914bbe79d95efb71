# The release's facts, read from the latest entry of the Debian changelog (app/resources/changelog)
# so that the package, its documents and the AppStream metainfo all say the same:
#   GLIMMERDECK_MAINTAINER      who signs the entry, the package's Maintainer
#   GLIMMERDECK_RELEASE_EPOCH   its date in seconds since 1970, the default SOURCE_DATE_EPOCH
#   GLIMMERDECK_RELEASE_DATE    the same date as YYYY-MM-DD
# The entry's version must be the project's: a new version needs a new entry.
set(GLIMMERDECK_CHANGELOG ${PROJECT_SOURCE_DIR}/app/resources/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${GLIMMERDECK_CHANGELOG})
file(STRINGS ${GLIMMERDECK_CHANGELOG} _changelog)

list(GET _changelog 0 _head)
if(NOT _head MATCHES "^${PROJECT_NAME} \\(([^)]+)\\) ")
  message(FATAL_ERROR "${GLIMMERDECK_CHANGELOG}: the first line is not a changelog entry's head: '${_head}'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "${GLIMMERDECK_CHANGELOG}: the latest entry is version ${CMAKE_MATCH_1}, "
                      "the project is ${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION}")
endif()

# The entry's trailer: " -- Name <address>  Day, DD Mon YYYY HH:MM:SS +ZZZZ".
list(FILTER _changelog INCLUDE REGEX "^ -- ")
list(GET _changelog 0 _trailer)
if(NOT _trailer MATCHES "^ -- (.+ <[^>]+>)  (.+)$")
  message(FATAL_ERROR "${GLIMMERDECK_CHANGELOG}: no trailer with the maintainer and date: '${_trailer}'")
endif()
set(GLIMMERDECK_MAINTAINER "${CMAKE_MATCH_1}")
set(_date "${CMAKE_MATCH_2}")
execute_process(COMMAND date -u -d "${_date}" +%s
                OUTPUT_VARIABLE GLIMMERDECK_RELEASE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _failed)
execute_process(COMMAND date -u -d "${_date}" +%F
                OUTPUT_VARIABLE GLIMMERDECK_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE)
if(_failed OR NOT GLIMMERDECK_RELEASE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "${GLIMMERDECK_CHANGELOG}: the latest entry's date '${_date}' does not read as a date")
endif()
unset(_changelog)
unset(_head)
unset(_trailer)
unset(_date)
unset(_failed)
