# Read by cpack as it starts packaging. Without a SOURCE_DATE_EPOCH of the caller's, the files and
# archives of the package take the date of the latest changelog entry rather than the time of the
# build, so that two builds of one commit give the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_GLIMMERDECK_RELEASE_EPOCH}")
endif()
