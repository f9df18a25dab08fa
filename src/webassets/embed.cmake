# tavlo_embed(<target> <function> NAMES <table names...> FILES <absolute files...>)
#
# Compiles the files into <target> as read-only data with one assembler file
# of `.incbin` directives, and generates
#   std::span<const tavlo::webassets::EmbeddedFile> tavlo::embedded::<function>()
# returning (name, bytes) pairs in the order given. Changing a file rebuilds
# only the assembler object.
include(${CMAKE_CURRENT_LIST_DIR}/embed_write.cmake)

function(tavlo_embed target fn)
  cmake_parse_arguments(E "" "" "NAMES;FILES" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/embed_${fn})
  tavlo_embed_write(${dir} ${fn} NAMES ${E_NAMES} FILES ${E_FILES})
  set_source_files_properties(${dir}/${fn}.S PROPERTIES OBJECT_DEPENDS "${E_FILES}" GENERATED TRUE)
  set_source_files_properties(${dir}/${fn}.cpp PROPERTIES GENERATED TRUE)
  target_sources(${target} PRIVATE ${dir}/${fn}.S ${dir}/${fn}.cpp)
endfunction()

# tavlo_embed_dir(<target> <function> DIR <folder> PREFIX <name prefix> DEPENDS <files...>)
#
# Like tavlo_embed for every file below <folder>, listed when the build runs
# (embed_dir.cmake), so that the folder's content may change without a new
# configure. DEPENDS names what marks a change of the folder's files.
function(tavlo_embed_dir target fn)
  cmake_parse_arguments(E "" "DIR;PREFIX" "DEPENDS" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/embed_${fn})
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_dir.cmake)
  set(writer ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_write.cmake)
  add_custom_command(
    OUTPUT ${dir}/${fn}.S ${dir}/${fn}.cpp
    COMMAND ${CMAKE_COMMAND} -DSRC=${E_DIR} -DPREFIX=${E_PREFIX} -DFN=${fn} -DOUT=${dir} -P ${script}
    DEPENDS ${E_DEPENDS} ${script} ${writer}
    COMMENT "Listing the files of ${E_DIR}"
    VERBATIM)
  set_source_files_properties(${dir}/${fn}.S PROPERTIES OBJECT_DEPENDS "${E_DEPENDS}" GENERATED TRUE)
  set_source_files_properties(${dir}/${fn}.cpp PROPERTIES GENERATED TRUE)
  target_sources(${target} PRIVATE ${dir}/${fn}.S ${dir}/${fn}.cpp)
endfunction()
