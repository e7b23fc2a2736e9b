# Included right after project() by the web build's native twin (web/native_twin.sh): once
# the tree is read, it adds the programs that the web build compares itself with. Deferred
# code may not add subdirectories, so their lists are included; the programs land in the
# twin's top folder.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include ${CMAKE_SOURCE_DIR}/tests/web/CMakeLists.txt)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include ${CMAKE_SOURCE_DIR}/bench/web/CMakeLists.txt)
