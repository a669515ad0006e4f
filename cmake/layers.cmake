# One static library per folder of src/ (a layer), linked only to the layers below it.
# A static library does not check its own calls: one into a layer above resolves anyway
# wherever the program links both. So beside each layer the build links a small program
# that holds every object of that layer (whole archive) and nothing but the layers it may
# use: a call that reaches above fails that link with "undefined reference".
# Includes are held to the same rule: a layer's headers are reached as "NAME/file.hpp"
# through a folder that holds that layer alone (a link to src/NAME), handed on only to
# the layers that link it, so an include from above is "No such file" at compile time.
#   quillmere_layer(NAME SOURCES files... [ON layers...])   makes quillmere_NAME
function(quillmere_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;ON")
  add_library(quillmere_${name} STATIC ${arg_SOURCES})
  quillmere_include_root(quillmere_${name} ${name})
  foreach(below ${arg_ON})
    target_link_libraries(quillmere_${name} PUBLIC quillmere_${below})
  endforeach()
  add_executable(quillmere_${name}_check ${CMAKE_SOURCE_DIR}/cmake/layer_check.cpp)
  target_link_libraries(quillmere_${name}_check PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,quillmere_${name}>")
endfunction()

# The folder through which the headers of src/NAME are included by target and those
# that link it.
function(quillmere_include_root target name)
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${root})
  # Made at every configure, so that a link left from another checkout is replaced.
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${name} ${root}/${name} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()
