# The web application's build (app/dist) as a step of the build graph, so that everything
# that serves or embeds the page is built after it and again whenever its sources change.
# Sets VELMORA_WEB_DIST (the folder) and VELMORA_WEB_PAGE_STAMP (the output to depend on).
find_program(VELMORA_NPM npm)
if(NOT VELMORA_NPM)
  message(FATAL_ERROR "The web application is built with npm, which was not found: run "
                      "scripts/setup (it installs Node.js), or point VELMORA_NPM at npm.")
endif()

set(VELMORA_WEB_DIST ${PROJECT_SOURCE_DIR}/app/dist)
set(VELMORA_WEB_PAGE_STAMP ${CMAKE_BINARY_DIR}/web_page.stamp)
file(GLOB_RECURSE velmora_web_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/app/src/*
  ${PROJECT_SOURCE_DIR}/app/public/*
  ${PROJECT_SOURCE_DIR}/packages/api/src/*
  ${PROJECT_SOURCE_DIR}/packages/shared/src/*
  ${PROJECT_SOURCE_DIR}/packages/ui/src/*)
list(FILTER velmora_web_sources EXCLUDE REGEX "\\.test\\.tsx?$|/routeTree\\.gen\\.ts$")
add_custom_command(OUTPUT ${VELMORA_WEB_PAGE_STAMP}
  COMMAND ${VELMORA_NPM} run build --silent
  COMMAND ${CMAKE_COMMAND} -E touch ${VELMORA_WEB_PAGE_STAMP}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  DEPENDS ${velmora_web_sources}
    ${PROJECT_SOURCE_DIR}/app/index.html ${PROJECT_SOURCE_DIR}/app/vite.config.ts
    ${PROJECT_SOURCE_DIR}/app/package.json ${PROJECT_SOURCE_DIR}/package-lock.json
  COMMENT "Building the web application (app/dist)"
  USES_TERMINAL
  VERBATIM)
add_custom_target(velmora-web ALL DEPENDS ${VELMORA_WEB_PAGE_STAMP})
