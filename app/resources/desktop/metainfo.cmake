# Writes the AppStream metadata from its template: the maker's web host, when the build names one
# (QUELT_UPDATE_HOST), gives the home page and the screenshot, which AppStream wants on the web;
# without a host neither is written. Fails when the newest release of the template is not the
# program's version.
#   cmake -D TEMPLATE=… -D OUTPUT=… -D VERSION=… [-D HOST=…] -P metainfo.cmake
file(READ "${TEMPLATE}" text)
string(REGEX MATCH "<release version=\"([^\"]*)\"" newest "${text}")
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "${TEMPLATE}: the newest release is ${CMAKE_MATCH_1}, the program is "
                      "${VERSION}; add a <release> for ${VERSION}")
endif()
set(WEB "")
if(HOST)
  string(CONCAT WEB "\n"
    "  <url type=\"homepage\">https://${HOST}/</url>\n"
    "  <screenshots>\n"
    "    <screenshot type=\"default\">\n"
    "      <caption>A master checked against a delivery spec, with its loudness and the verdict of every check</caption>\n"
    "      <image>https://${HOST}/updates/qc/screenshot.png</image>\n"
    "    </screenshot>\n"
    "  </screenshots>")
endif()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
