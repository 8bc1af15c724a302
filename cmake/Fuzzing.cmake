# libFuzzer targets (clang, -DVX_FUZZ=ON; see scripts/fuzz.sh).
if(NOT TARGET fuzzers)
  add_custom_target(fuzzers)
endif()

# vx_add_fuzzer(NAME SOURCE LIBRARY CORPUS_DIR): a fuzzer over LIBRARY, which is instrumented
# too. scripts/fuzz.sh finds the seed corpus through "<binary>.corpus" beside the binary.
function(vx_add_fuzzer name source library corpus)
  target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link,address)
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address)
  target_link_libraries(${name} PRIVATE ${library})
  add_dependencies(fuzzers ${name})
  file(GENERATE OUTPUT $<TARGET_FILE:${name}>.corpus CONTENT "${corpus}\n")
endfunction()
