# cmake -DSRC=<folder> -DPREFIX=<name prefix> -DFN=<function> -DOUT=<folder> -P embed_dir.cmake
#
# Writes OUT/FN.S and OUT/FN.cpp (embed_write.cmake) for every file below
# SRC, named PREFIX/<path relative to SRC>. Run at build time, so the set of
# files is whatever the front-end's bundler wrote.
include(${CMAKE_CURRENT_LIST_DIR}/embed_write.cmake)
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${SRC} ${SRC}/*)
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "embed_dir: ${SRC} holds no files")
endif()
set(names "")
set(paths "")
foreach(f IN LISTS files)
  list(APPEND names "${PREFIX}/${f}")
  list(APPEND paths "${SRC}/${f}")
endforeach()
tavlo_embed_write(${OUT} ${FN} NAMES ${names} FILES ${paths})
