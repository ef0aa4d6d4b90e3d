# Code generation from the schema files under proto/.
find_program(PROTOC protoc REQUIRED)
find_program(PROTOC_C protoc-c)

# dcs_proto_generate(
#   LANGUAGE  cpp | cpp_lite | c
#   PROTO_DIR <dir>          root of the imports (--proto_path); the files lie in it
#   OUT_DIR   <dir>          where the generated files go (created at build time)
#   PROTOS    <file>...      schema files, relative to PROTO_DIR
#   SOURCES   <var>          receives the generated source files
#   HEADERS   <var>)         receives the generated header files
#
# Adds one build-time custom command that runs protoc (cpp: <name>.pb.cc and
# <name>.pb.h; cpp_lite: the same for the lite runtime, without descriptors) or protoc-c (c: <name>.pb-c.c and <name>.pb-c.h) over all the
# listed files. Every output depends on every schema file, since the files
# import each other. The caller adds the outputs to exactly one target.
function(dcs_proto_generate)
  cmake_parse_arguments(arg "" "LANGUAGE;PROTO_DIR;OUT_DIR;SOURCES;HEADERS" "PROTOS" ${ARGN})
  if(NOT arg_PROTO_DIR OR NOT arg_OUT_DIR OR NOT arg_PROTOS OR NOT arg_SOURCES OR NOT arg_HEADERS)
    message(FATAL_ERROR "dcs_proto_generate: LANGUAGE, PROTO_DIR, OUT_DIR, PROTOS, SOURCES and HEADERS are required")
  endif()

  if(arg_LANGUAGE STREQUAL "cpp" OR arg_LANGUAGE STREQUAL "cpp_lite")
    set(compiler ${PROTOC})
    if(arg_LANGUAGE STREQUAL "cpp_lite")
      set(out_flag --cpp_out=lite:${arg_OUT_DIR})
    else()
      set(out_flag --cpp_out=${arg_OUT_DIR})
    endif()
    set(src_ext .pb.cc)
    set(hdr_ext .pb.h)
  elseif(arg_LANGUAGE STREQUAL "c")
    if(NOT PROTOC_C)
      message(FATAL_ERROR "dcs_proto_generate: protoc-c not found (Debian package protobuf-c-compiler)")
    endif()
    set(compiler ${PROTOC_C})
    set(out_flag --c_out=${arg_OUT_DIR})
    set(src_ext .pb-c.c)
    set(hdr_ext .pb-c.h)
  else()
    message(FATAL_ERROR "dcs_proto_generate: LANGUAGE must be cpp, cpp_lite or c, not '${arg_LANGUAGE}'")
  endif()

  set(inputs)
  set(srcs)
  set(hdrs)
  foreach(proto ${arg_PROTOS})
    list(APPEND inputs ${arg_PROTO_DIR}/${proto})
    string(REGEX REPLACE "\\.proto$" "" stem ${proto})
    list(APPEND srcs ${arg_OUT_DIR}/${stem}${src_ext})
    list(APPEND hdrs ${arg_OUT_DIR}/${stem}${hdr_ext})
  endforeach()

  add_custom_command(
    OUTPUT ${srcs} ${hdrs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${arg_OUT_DIR}
    COMMAND ${compiler} --proto_path=${arg_PROTO_DIR} ${out_flag} ${arg_PROTOS}
    WORKING_DIRECTORY ${arg_PROTO_DIR}
    DEPENDS ${inputs} ${compiler}
    COMMENT "Generating ${arg_LANGUAGE} code from the schema files in ${arg_PROTO_DIR}"
    VERBATIM)

  set_source_files_properties(${srcs} ${hdrs} PROPERTIES GENERATED TRUE)
  set(${arg_SOURCES} ${srcs} PARENT_SCOPE)
  set(${arg_HEADERS} ${hdrs} PARENT_SCOPE)
endfunction()
