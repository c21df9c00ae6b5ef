file(REMOVE_RECURSE
  "CMakeFiles/meshdup_run.dir/src/main.cpp.o"
  "CMakeFiles/meshdup_run.dir/src/main.cpp.o.d"
  "CMakeFiles/meshdup_run.dir/src/reader.cpp.o"
  "CMakeFiles/meshdup_run.dir/src/reader.cpp.o.d"
  "CMakeFiles/meshdup_run.dir/src/runtime_guards.cpp.o"
  "CMakeFiles/meshdup_run.dir/src/runtime_guards.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/meshdup_run.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
