file(REMOVE_RECURSE
  "CMakeFiles/meshdup.dir/src/report.cpp.o"
  "CMakeFiles/meshdup.dir/src/report.cpp.o.d"
  "CMakeFiles/meshdup.dir/src/search.cpp.o"
  "CMakeFiles/meshdup.dir/src/search.cpp.o.d"
  "meshdup"
  "meshdup.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/meshdup.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
