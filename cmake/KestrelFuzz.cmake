# kestrel_add_fuzzer(<name> SOURCES <files...> [INCLUDES <dirs...>] [SANITIZE <checks...>]
#                    [LIBS <libs...>])
#
# A libFuzzer executable built from the given sources, so that the fuzzer's
# coverage and the sanitizers reach the code under test itself rather than a
# separately built, uninstrumented library. Every finding aborts the run
# (-fno-sanitize-recover=all); SANITIZE adds checks beyond
# fuzzer,address,undefined (for example float-cast-overflow).
function(kestrel_add_fuzzer name)
  cmake_parse_arguments(FUZZ "" "" "SOURCES;INCLUDES;SANITIZE;LIBS" ${ARGN})
  set(checks fuzzer address undefined ${FUZZ_SANITIZE})
  list(JOIN checks "," sanitize)
  add_executable(${name} ${FUZZ_SOURCES})
  target_include_directories(${name} PRIVATE ${FUZZ_INCLUDES})
  target_compile_options(${name} PRIVATE -fsanitize=${sanitize} -fno-sanitize-recover=all)
  target_link_options(${name} PRIVATE -fsanitize=${sanitize})
  target_link_libraries(${name} PRIVATE ${FUZZ_LIBS})
endfunction()
