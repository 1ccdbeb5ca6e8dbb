# Fails when a folder of server/src includes a header of a folder it may not use.
#
#   cmake -DSRC=<server/src> -DFOLDER=<folder> -DALLOWED="<folder;...>" -DFOLDERS="<all folders>"
#         [-DSTAMP=<file written when the check passes>] -P check_includes.cmake
#
# Every server folder is a library of its own, but all of them share one include root
# (#include "db/pool.hpp"), so the compiler alone would let any folder reach any other's
# headers. This check holds each folder to the folders it links (server/CMakeLists.txt, and
# the table in README.md); the build runs it for a folder whenever one of its files changes.
cmake_minimum_required(VERSION 3.25)

foreach(var SRC FOLDER FOLDERS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_includes.cmake: ${var} is not set")
  endif()
endforeach()

file(GLOB files ${SRC}/${FOLDER}/*.cpp ${SRC}/${FOLDER}/*.hpp)
set(violations "")
foreach(path IN LISTS files)
  file(STRINGS ${path} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "\"([a-z_]+)/[^\"]*\"" header "${line}")
    set(used ${CMAKE_MATCH_1})
    if(used STREQUAL FOLDER OR NOT used IN_LIST FOLDERS OR used IN_LIST ALLOWED)
      continue()
    endif()
    file(RELATIVE_PATH shown ${SRC} ${path})
    string(APPEND violations "\n  src/${shown}: #include ${header}")
  endforeach()
endforeach()

if(violations)
  if(ALLOWED)
    string(REPLACE ";" ", " allowed_text "${ALLOWED}")
  else()
    set(allowed_text "no other folder")
  endif()
  message(FATAL_ERROR
    "server/src/${FOLDER}/ may only include headers of: ${allowed_text}."
    "${violations}\n"
    "Move the code to a folder that may use it, or change the dependency table in "
    "server/CMakeLists.txt and README.md if the new edge is intended.")
endif()
if(DEFINED STAMP)
  file(TOUCH ${STAMP})
endif()
