# Read by cpack before it builds a package: the newest entry of the Debian
# changelog must be the version being packaged, so that a release is not
# shipped with the changelog of the one before.
file(STRINGS "${CPACK_SONARIK_CHANGELOG}" newest LIMIT_COUNT 1)
string(REGEX REPLACE "^sonarik \\(([^)]*)\\).*$" "\\1" changelog_version "${newest}")
if(NOT changelog_version STREQUAL CPACK_PACKAGE_VERSION)
  message(FATAL_ERROR "packaging/deb/changelog: the newest entry is ${changelog_version}; "
                      "add an entry for ${CPACK_PACKAGE_VERSION}")
endif()
