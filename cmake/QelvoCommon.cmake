# Compile options shared by every target of the project.
add_library(qelvo_options INTERFACE)
target_compile_features(qelvo_options INTERFACE cxx_std_20)
target_compile_options(qelvo_options INTERFACE -Wall -Wextra -Wpedantic -Wold-style-cast)
if(QELVO_WERROR)
  target_compile_options(qelvo_options INTERFACE -Werror)
endif()
target_compile_definitions(qelvo_options INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_USE_QSTRINGBUILDER
  QT_DISABLE_DEPRECATED_UP_TO=0x060400)
if(QELVO_SANITIZE)
  target_compile_options(qelvo_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(qelvo_options INTERFACE -fsanitize=address,undefined)
endif()

if(QELVO_TSAN)
  target_compile_options(qelvo_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(qelvo_options INTERFACE -fsanitize=thread)
endif()

# Adds a Qt Test executable as one CTest test, run headless.
function(qelvo_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE qelvo_options Qt6::Test ${ARG_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1;TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 report_thread_leaks=0 suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp")
endfunction()

# One static library per source folder. Each library publishes only its own folder as an include
# root (through a staged directory holding a single link), so an include of a folder that is not a
# dependency does not resolve and the build fails: the layering is checked by the compiler.
function(qelvo_library name folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_library(${name} STATIC)
  set(stage ${CMAKE_BINARY_DIR}/include/${folder})
  file(MAKE_DIRECTORY ${stage})
  if(NOT EXISTS ${stage}/${folder})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${stage}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${name} PUBLIC ${stage})
  target_link_libraries(${name} PUBLIC qelvo_options ${ARG_DEPS})
endfunction()
