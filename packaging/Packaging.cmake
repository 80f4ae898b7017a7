# Installation and the Debian package: the binary, a man page and bash and zsh completions. The
# man page and the completions are written at build time from the built program's own --help,
# so they list exactly the commands and options the program has.
include(GNUInstallDirs)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(MARBLETON_SHARE_DIR ${PROJECT_BINARY_DIR}/share)
set(MARBLETON_MAN_PAGE ${MARBLETON_SHARE_DIR}/marbleton.1)
set(MARBLETON_BASH_COMPLETION ${MARBLETON_SHARE_DIR}/marbleton.bash)
set(MARBLETON_ZSH_COMPLETION ${MARBLETON_SHARE_DIR}/_marbleton)
add_custom_command(
  OUTPUT ${MARBLETON_MAN_PAGE} ${MARBLETON_BASH_COMPLETION} ${MARBLETON_ZSH_COMPLETION}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MARBLETON_SHARE_DIR}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/from_help.py
          --binary $<TARGET_FILE:marbleton>
          --summary ${PROJECT_DESCRIPTION}
          --man ${MARBLETON_MAN_PAGE}
          --bash ${MARBLETON_BASH_COMPLETION}
          --zsh ${MARBLETON_ZSH_COMPLETION}
  DEPENDS marbleton ${CMAKE_CURRENT_LIST_DIR}/from_help.py
  COMMENT "Writing the man page and shell completions from marbleton --help"
  VERBATIM)
add_custom_target(marbleton_share ALL
  DEPENDS ${MARBLETON_MAN_PAGE} ${MARBLETON_BASH_COMPLETION} ${MARBLETON_ZSH_COMPLETION})

install(TARGETS marbleton RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${MARBLETON_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Where bash-completion looks for a command's completion when it is first completed.
install(FILES ${MARBLETON_BASH_COMPLETION}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME marbleton)
# zsh looks in site-functions below /usr/local, and Debian's zsh in vendor-completions below
# /usr (where the package installs). The prefix is known only at install time: CPack installs
# with /usr whatever the build was configured with.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(zsh_dir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions\")
  else()
    set(zsh_dir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/site-functions\")
  endif()
  file(INSTALL DESTINATION \"\${zsh_dir}\" TYPE FILE FILES \"${MARBLETON_ZSH_COMPLETION}\")
")

# `cpack` in the build directory writes marbleton_{version}_{arch}.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME marbleton)
set(CPACK_PACKAGE_VENDOR marbleton)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SQL reviewer: ${PROJECT_DESCRIPTION}")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "marbleton reviews SQL for CI jobs and developers: rule findings with a risk level and a "
  "gate, tables read, column lineage, scan-size estimates, PostgreSQL plan summaries, git "
  "change and pull-request reviews, and on request a language model's explanation.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "marbleton developers <marbleton@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The libraries the binary links are found by dpkg-shlibdeps (dpkg-dev). libcurl is opened at
# run time, which no tool can see, so it is named here: the package that holds the library the
# build compiled against (libcurl4 on Debian 12, libcurl4t64 on later releases); 7.85 brought
# CURLOPT_PROTOCOLS_STR.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(marbleton_curl_package libcurl4)
get_target_property(marbleton_curl_file CURL::libcurl LOCATION)
if(marbleton_curl_file)
  file(REAL_PATH "${marbleton_curl_file}" marbleton_curl_file)
  execute_process(COMMAND dpkg-query -S "${marbleton_curl_file}"
                  OUTPUT_VARIABLE marbleton_curl_owner ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(marbleton_curl_owner MATCHES "^([a-z0-9.+-]+)(:[a-z0-9]+)?: ")
    set(marbleton_curl_package ${CMAKE_MATCH_1})
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${marbleton_curl_package} (>= 7.85.0)")
# The model request verifies servers against the system's certificate store.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
# Commands that start these programs: analyze --changed-only and pr-review (git),
# pg-explain-run (psql).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "git, postgresql-client")
include(CPack)
