# NAME=PATH into its two halves.
function(quillmere_split_entry entry name_var path_var)
  string(FIND "${entry}" "=" at)
  string(SUBSTRING "${entry}" 0 ${at} name)
  math(EXPR from "${at} + 1")
  string(SUBSTRING "${entry}" ${from} -1 path)
  set(${name_var} ${name} PARENT_SCOPE)
  set(${path_var} ${path} PARENT_SCOPE)
endfunction()

# Writes an assembler file that includes each file's bytes with .incbin, so that the
# program carries them exactly and the build reads each file only once.
# Each entry is NAME=PATH; the symbols are NAME_begin and NAME_end.
function(quillmere_embed output paths_var)
  if(WIN32)
    set(section ".section .rdata,\"dr\"")
  else()
    set(section ".section .rodata")
  endif()
  set(text "${section}\n")
  set(paths "")
  foreach(entry ${ARGN})
    quillmere_split_entry(${entry} name path)
    list(APPEND paths ${path})
    string(APPEND text ".balign 16\n.globl ${name}_begin\n${name}_begin:\n.incbin \"${path}\"\n.globl ${name}_end\n${name}_end:\n.byte 0\n")
  endforeach()
  if(NOT WIN32)
    string(APPEND text ".section .note.GNU-stack,\"\",@progbits\n")
  endif()
  file(CONFIGURE OUTPUT ${output} CONTENT "${text}" @ONLY)
  set(${paths_var} ${paths} PARENT_SCOPE)
endfunction()

# Compresses files at build time with zopfli, into the gzip format every browser reads but
# 5 to 9 % smaller than `gzip -9` makes these files (no name, no time stamp: the same bytes
# give the same output), each into OUTPUT_DIR/NAME.gz, so that the program never compresses
# them itself. Each entry is NAME=PATH; entries_var gets NAME_gz=OUTPUT_DIR/NAME.gz for
# quillmere_embed, outputs_var the files for a target's sources.
function(quillmere_gzip output_dir entries_var outputs_var)
  find_program(QUILLMERE_ZOPFLI zopfli REQUIRED)
  file(MAKE_DIRECTORY ${output_dir})
  set(entries "")
  set(outputs "")
  foreach(entry ${ARGN})
    quillmere_split_entry(${entry} name path)
    set(out ${output_dir}/${name}.gz)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DZOPFLI=${QUILLMERE_ZOPFLI} -DIN=${path} -DOUT=${out}
              -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gzip_file.cmake
      DEPENDS ${path} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gzip_file.cmake
      COMMENT "Compressing ${name}" VERBATIM)
    list(APPEND entries ${name}_gz=${out})
    list(APPEND outputs ${out})
  endforeach()
  set(${entries_var} ${entries} PARENT_SCOPE)
  set(${outputs_var} ${outputs} PARENT_SCOPE)
endfunction()
