# orv_component(NAME [DEPS ...] [EXCLUDE file ...]): a static library of all .cpp files of
# the folder (tests and the excluded files left out).
function(orv_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(x ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${ORV_SOURCE_ROOT})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${ORV_SOURCE_ROOT})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# orv_hot_sources(FILE ...): sources of the folder whose loops walk every pixel, dot or
# colour-table entry of whole pages and tables, compiled at -O2 whatever the build's level.
# The sanitizer builds keep their checks on them; the tests that print whole pages spend
# most of their time there, and take half as long.
function(orv_hot_sources)
  set_property(SOURCE ${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} APPEND PROPERTY COMPILE_OPTIONS -O2)
  # the libraries' shared header is made at the build's level (GCC 12 failed on one of
  # these sources with it)
  set_property(SOURCE ${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# orv_untraced_compares(FILE ...): sources of the folder whose comparisons follow the
# numbers of tables and fits, not the bytes of an input (the colour-table generation and
# its matrix fits). In the fuzz build their edges count for the coverage, their
# comparisons are not traced: the traced comparisons took two thirds of the time of a
# fuzz input that prints a page, which built its colour tables in ten seconds.
function(orv_untraced_compares)
  if(ORV_FUZZ)
    set_property(SOURCE ${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} APPEND PROPERTY COMPILE_OPTIONS
                 -fno-sanitize-coverage=trace-cmp)
  endif()
endfunction()

# orv_tests(DIR LIBS ...): one test program per DIR/*_test.cpp. The CTest labels of a
# program come from its line "// test-labels: a b".  Helpers shared by the tests of the
# folder live in DIR/support/*.cpp; they are compiled once, into an object library that
# every program of the folder links. All test programs share one precompiled header of
# Google Test and the standard headers most tests use.
# In the ThreadSanitizer build (ORV_TSAN) only the programs labelled "threads" are
# tests; the target orv_threads_tests builds them and what they need.
function(orv_tests dir)
  if(NOT ORV_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${dir}/support/*.cpp)
  file(RELATIVE_PATH rel ${ORV_SOURCE_ROOT} ${dir})
  string(REPLACE "/" "_" prefix ${rel})
  if(NOT ORV_TEST_PCH)
    set(ORV_TEST_PCH orv_test_pch)
    _orv_test_pch()
  endif()
  set(first "")
  foreach(t ${tests})
    get_filename_component(base ${t} NAME_WE)
    set(exe ${prefix}_${base})
    if(NOT first)
      set(first ${exe})
    endif()
    add_executable(${exe} ${t})
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} orv_testsupport GTest::gtest GTest::gtest_main GTest::gmock pthread)
    file(STRINGS ${t} optimised REGEX "^// test-build: optimised")
    if(optimised)
      target_compile_options(${exe} PRIVATE -pthread)
    else()
      target_compile_options(${exe} PRIVATE ${ORV_TEST_OPTIONS})
      if(NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
        target_precompile_headers(${exe} REUSE_FROM ${ORV_TEST_PCH})
      endif()
    endif()
    if(support)
      target_link_libraries(${exe} PRIVATE ${prefix}_support)
    endif()
    file(STRINGS ${t} lab REGEX "^// test-labels:")
    string(REGEX REPLACE "^// test-labels:[ ]*" "" lab "${lab}")
    string(REPLACE " " ";" lab "${lab}")
    if(ORV_TSAN)
      if(NOT "threads" IN_LIST lab)
        set_target_properties(${exe} PROPERTIES EXCLUDE_FROM_ALL ON)
        continue()
      endif()
      add_dependencies(orv_threads_tests ${exe})
    endif()
    add_test(NAME ${exe} COMMAND ${exe})
    set_tests_properties(${exe} PROPERTIES LABELS "${lab}" TIMEOUT ${ORV_TEST_TIMEOUT}
      ENVIRONMENT "ORV_SOURCE_ROOT=${ORV_SOURCE_ROOT};ORV_BINARY_ROOT=${CMAKE_BINARY_DIR};ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1;TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
  endforeach()
  if(support AND first)
    # The folder's CMakeLists may give its programs definitions that the helpers use
    # (paths of the programs under test): the helpers take those of the first program.
    add_library(${prefix}_support OBJECT ${support})
    target_link_libraries(${prefix}_support PUBLIC ${ARG_LIBS} orv_testsupport GTest::gtest)
    target_compile_definitions(${prefix}_support PRIVATE $<TARGET_PROPERTY:${first},COMPILE_DEFINITIONS>)
  endif()
endfunction()

# A test program's own source is compiled without optimisation: the sanitizers check it
# as well, the code under test keeps its flags, and the compiler takes a quarter of the
# time on the long test functions. A test whose own loops walk every pixel or dot of
# whole pages says "// test-build: optimised" and keeps the build's flags (without the
# shared header, which is made at -O0). -pthread whatever the libraries bring, as for the
# precompiled header.
set(ORV_TEST_OPTIONS -O0 -pthread)
# The undefined-behaviour checks stay on the code under test and on the tests' helpers;
# in a test program's own source they would check only the test's arithmetic, and they
# take a quarter of its compile. AddressSanitizer stays on it: the test's own buffers and
# stack objects that the code under test reads and writes are checked. Its checks there
# are calls, not inline code, and a scope's end inside a test function guards nothing: a
# fifth to a third less of its compile.
if(ORV_SANITIZE)
  list(APPEND ORV_TEST_OPTIONS -fno-sanitize=undefined,float-cast-overflow -fno-sanitize-address-use-after-scope
       --param=asan-instrumentation-with-call-threshold=0)
endif()
# ThreadSanitizer slows a program five to fifteen times
if(ORV_TSAN)
  set(ORV_TEST_TIMEOUT 1800)
else()
  set(ORV_TEST_TIMEOUT 600)
endif()

# The precompiled header of the test programs, made once by a program of its own so that
# its flags are those of every test program.
function(_orv_test_pch)
  if(TARGET orv_test_pch OR CMAKE_DISABLE_PRECOMPILE_HEADERS)
    return()
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/orv_test_pch.cpp CONTENT "int main() { return 0; }\n")
  add_executable(orv_test_pch ${CMAKE_BINARY_DIR}/orv_test_pch.cpp)
  target_link_libraries(orv_test_pch PRIVATE GTest::gtest)
  target_compile_options(orv_test_pch PRIVATE ${ORV_TEST_OPTIONS})
  target_precompile_headers(orv_test_pch PRIVATE <gtest/gtest.h> <algorithm> <cstring> <filesystem> <map>
                            <memory> <string> <vector>)
endfunction()

# Adds every direct sub-folder that has a CMakeLists.txt (tests/ excluded).
macro(orv_subdirectories)
  file(GLOB _orv_subs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_orv_sub ${_orv_subs})
    get_filename_component(_orv_name ${_orv_sub} NAME)
    if(IS_DIRECTORY ${_orv_sub} AND EXISTS ${_orv_sub}/CMakeLists.txt AND NOT _orv_name STREQUAL "tests")
      add_subdirectory(${_orv_sub})
    endif()
  endforeach()
endmacro()

# orv_fuzz(NAME SOURCE LIBS ...): a libFuzzer target, built only in the fuzz build.
function(orv_fuzz name src)
  if(NOT ORV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# orv_bench(NAME SOURCE LIBS ...): a Google Benchmark program.
function(orv_bench name src)
  if(NOT ORV_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark pthread)
endfunction()

# The build tools run under the sanitizers in the sanitizer build: their leaks at exit
# (the toolkit's) are not the build's business.
set(ORV_TOOL_ENV ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen)

# orv_form(TARGET FORM): the form FORM (a form table FORM.json or tile trees FORM.tree,
# tools/uigen) becomes ui_<name>.h in the target's build folder, through its Designer file
# and uic; of tile trees uigen also writes <name>.table.json there, the table the form's
# tests walk. NO_AUTOCONNECT: the form connects no slots by name (its dialog connects its
# own, whose names would match no control).
function(orv_form target form)
  cmake_parse_arguments(ARG "NO_AUTOCONNECT" "" "" ${ARGN})
  set(uic_args "")
  if(ARG_NO_AUTOCONNECT)
    set(uic_args -a)
  endif()
  get_filename_component(name ${form} NAME_WE)
  set(ui ${CMAKE_CURRENT_BINARY_DIR}/${name}.ui)
  set(header ${CMAKE_CURRENT_BINARY_DIR}/ui_${name}.h)
  set(outputs ${ui})
  set(table_args "")
  if(form MATCHES "[.]tree$")
    set(table ${CMAKE_CURRENT_BINARY_DIR}/${name}.table.json)
    list(APPEND outputs ${table})
    set(table_args --table ${table})
  endif()
  add_custom_command(OUTPUT ${outputs} COMMAND ${ORV_TOOL_ENV} $<TARGET_FILE:uigen> ${table_args} ${form} ${ui}
                     DEPENDS uigen ${form} COMMENT "Form ${name}" VERBATIM)
  add_custom_command(OUTPUT ${header} COMMAND Qt5::uic ${uic_args} -o ${header} ${ui} DEPENDS ${ui} VERBATIM)
  target_sources(${target} PRIVATE ${header})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# orv_pictures(TARGET LIST PREFIX): the placeholder pictures LIST names (tools/uiart) as the
# resource named after LIST under PREFIX; the program calls Q_INIT_RESOURCE(name).
function(orv_pictures target list prefix)
  get_filename_component(name ${list} NAME_WE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(qrc ${dir}/${name}.qrc)
  set(cpp ${CMAKE_CURRENT_BINARY_DIR}/qrc_${name}.cpp)
  add_custom_command(OUTPUT ${qrc} COMMAND ${ORV_TOOL_ENV} $<TARGET_FILE:uiart> --list ${list} --prefix ${prefix} ${dir}
                     DEPENDS uiart ${list} COMMENT "Pictures ${name}" VERBATIM)
  add_custom_command(OUTPUT ${cpp} COMMAND Qt5::rcc -name ${name} -o ${cpp} ${qrc} DEPENDS ${qrc} VERBATIM)
  target_sources(${target} PRIVATE ${cpp})
endfunction()

# orv_module_bitmaps(TARGET LIST): the placeholder bitmaps LIST names (tools/uiart, files
# "bitmap_N.bmp") as the bitmap resources N of a plug-in module: exported data
# "platform_bitmap_N" holding the BMP file, as the platform layer loads them.
function(orv_module_bitmaps target list)
  get_filename_component(name ${list} NAME_WE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(cpp ${CMAKE_CURRENT_BINARY_DIR}/${name}_bitmaps.cpp)
  add_custom_command(OUTPUT ${cpp}
                     COMMAND ${ORV_TOOL_ENV} $<TARGET_FILE:uiart> --list ${list} --prefix /bmp ${dir}
                     COMMAND ${CMAKE_COMMAND} -DDIR=${dir}/bmp -DOUT=${cpp} -P ${ORV_SOURCE_ROOT}/cmake/embed_bitmaps.cmake
                     DEPENDS uiart ${list} ${ORV_SOURCE_ROOT}/cmake/embed_bitmaps.cmake
                     COMMENT "Bitmaps ${name}" VERBATIM)
  target_sources(${target} PRIVATE ${cpp})
endfunction()

# The precompiled header of the windowed programs' tests: that of the other tests with
# the toolkit's headers most of them use, with the flags Qt gives its users (position-
# independent code, the modules' definitions) and without Qt's keywords, as every windowed
# library of the suite. Made once by a program of its own, like the other.
function(_orv_qt_test_pch)
  if(NOT ORV_TESTS OR TARGET orv_qt_test_pch OR CMAKE_DISABLE_PRECOMPILE_HEADERS)
    return()
  endif()
  find_package(Qt5 REQUIRED COMPONENTS Core Gui Widgets Test)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/orv_qt_test_pch.cpp CONTENT "int main() { return 0; }\n")
  add_executable(orv_qt_test_pch ${CMAKE_BINARY_DIR}/orv_qt_test_pch.cpp)
  target_link_libraries(orv_qt_test_pch PRIVATE GTest::gtest Qt5::Widgets Qt5::Test)
  target_compile_definitions(orv_qt_test_pch PRIVATE QT_NO_KEYWORDS)
  target_compile_options(orv_qt_test_pch PRIVATE ${ORV_TEST_OPTIONS})
  target_precompile_headers(orv_qt_test_pch PRIVATE <gtest/gtest.h> <algorithm> <cstring> <filesystem> <map>
                            <memory> <string> <vector> <QApplication> <QCheckBox> <QComboBox> <QDialog> <QDir>
                            <QFile> <QFileInfo> <QGraphicsScene> <QLabel> <QLineEdit> <QPainter> <QPushButton>
                            <QSignalSpy> <QString> <QTest> <QTimer>)
endfunction()

# orv_qt_pch(TARGET ...): the windowed libraries compile with one precompiled header of
# the toolkit's headers most of their sources use (each source took seconds to read them),
# made by a library of its own with their flags: position-independent code, the modules'
# definitions, no Qt keywords and -pthread.
function(orv_qt_pch)
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    return()
  endif()
  if(NOT TARGET orv_qt_pch)
    find_package(Qt5 REQUIRED COMPONENTS Core Gui Widgets)
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/orv_qt_pch.cpp CONTENT "// the precompiled header's own source\n")
    add_library(orv_qt_pch STATIC ${CMAKE_BINARY_DIR}/orv_qt_pch.cpp)
    target_link_libraries(orv_qt_pch PRIVATE Qt5::Widgets)
    target_compile_definitions(orv_qt_pch PRIVATE QT_NO_KEYWORDS)
    target_compile_options(orv_qt_pch PRIVATE -pthread)
    target_precompile_headers(orv_qt_pch PRIVATE <functional> <map> <memory> <string> <vector> <QAction>
                              <QApplication> <QCheckBox> <QComboBox> <QDialog> <QDir> <QFile> <QFileInfo>
                              <QGraphicsScene> <QLabel> <QLineEdit> <QPainter> <QPixmap> <QPushButton>
                              <QRadioButton> <QString> <QStringList> <QThread> <QTimer>)
  endif()
  foreach(t ${ARGN})
    target_precompile_headers(${t} REUSE_FROM orv_qt_pch)
    # -pthread as the header, whether the library brings threads or not
    target_compile_options(${t} PRIVATE -pthread)
  endforeach()
endfunction()

# orv_qt_tests(DIR LIBS ...): orv_tests for the windowed programs' tests: with the shared
# header of the windowed tests, on Qt's offscreen platform, with the toolkit's own leaks
# at exit left out.
function(orv_qt_tests dir)
  _orv_qt_test_pch()
  set(ORV_TEST_PCH orv_qt_test_pch)
  orv_tests(${dir} ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  file(RELATIVE_PATH rel ${ORV_SOURCE_ROOT} ${dir})
  string(REPLACE "/" "_" prefix ${rel})
  foreach(t ${tests})
    get_filename_component(base ${t} NAME_WE)
    # the ThreadSanitizer build has only the threads tests
    if(TEST ${prefix}_${base})
      set_property(TEST ${prefix}_${base} APPEND PROPERTY ENVIRONMENT QT_QPA_PLATFORM=offscreen
                   LSAN_OPTIONS=suppressions=${ORV_SOURCE_ROOT}/tools/testsupport/qt_lsan.supp)
    endif()
  endforeach()
endfunction()

# Every target of the folder DIR and its sub-folders.
function(_orv_targets_of dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(s ${subs})
    _orv_targets_of(${s} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# orv_library_pch(): the libraries and plug-ins that have no precompiled header of their
# own (those of the windowed programs have the toolkit's) share one of the standard
# headers most of their sources read, which took a quarter of a source's compile. Made by
# a library of its own with their flags (position-independent code, -pthread). Called once
# at the end of the top folder, when every target exists.
function(orv_library_pch)
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    return()
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/orv_lib_pch.cpp CONTENT "// the precompiled header's own source\n")
  add_library(orv_lib_pch STATIC ${CMAKE_BINARY_DIR}/orv_lib_pch.cpp)
  target_compile_options(orv_lib_pch PRIVATE -pthread)
  target_precompile_headers(orv_lib_pch PRIVATE <algorithm> <cstdint> <cstdio> <cstdlib> <cstring> <filesystem>
                            <functional> <map> <memory> <mutex> <set> <string> <vector>)
  _orv_targets_of(${CMAKE_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(reuse ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(own ${t} PRECOMPILE_HEADERS)
    # a library of other symbol visibility has other flags than the header (clang refuses it)
    get_target_property(visibility ${t} CXX_VISIBILITY_PRESET)
    if(t STREQUAL orv_lib_pch OR reuse OR own OR visibility OR NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
      continue()
    endif()
    get_target_property(srcs ${t} SOURCES)
    list(FILTER srcs INCLUDE REGEX "[.](cpp|cc)$")
    if(srcs)
      target_precompile_headers(${t} REUSE_FROM orv_lib_pch)
      target_compile_options(${t} PRIVATE -pthread)
    endif()
  endforeach()
endfunction()
