# libFuzzer targets (clang, -DVX_FUZZ=ON; see scripts/fuzz.sh), and in every other build the
# same targets run once over their seed inputs as tests.
if(NOT TARGET fuzzers)
  add_custom_target(fuzzers)
endif()

# vx_add_fuzzer(NAME SOURCE LIBRARY CORPUS_DIR): with VX_FUZZ a fuzzer over LIBRARY, which is
# instrumented too; scripts/fuzz.sh finds the seed corpus through "<binary>.corpus" beside the
# binary. Otherwise the test "fuzz.NAME.seeds" feeds the target each seed input once.
function(vx_add_fuzzer name source library corpus)
  if(VX_FUZZ)
    target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link,address)
    add_executable(${name} ${source})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address)
    target_link_libraries(${name} PRIVATE ${library})
    add_dependencies(fuzzers ${name})
    file(GENERATE OUTPUT $<TARGET_FILE:${name}>.corpus CONTENT "${corpus}\n")
  else()
    add_executable(${name}_seeds ${source} ${PROJECT_SOURCE_DIR}/testing/FuzzSeedMain.cpp)
    target_link_libraries(${name}_seeds PRIVATE ${library})
    add_test(NAME fuzz.${name}.seeds COMMAND ${name}_seeds ${corpus})
  endif()
endfunction()
