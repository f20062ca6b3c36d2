# One static library over the .cpp files directly in the given folders (default: the current one),
# less the EXCLUDE ones (paths relative to the current folder); headers are found from the top of the
# tree ("core/common/error.h"). A library with no sources yet is an interface library.
function(orvelin_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;SOURCES;FOLDERS;EXCLUDE" ${ARGN})
  if(NOT ARG_FOLDERS)
    set(ARG_FOLDERS .)
  endif()
  set(sources)
  foreach(folder IN LISTS ARG_FOLDERS)
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${excluded}")
  endforeach()
  if(NOT sources)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/generated")
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
    return()
  endif()
  # Built when a program or test needs it, so sanitizer builds compile only what their tests use.
  add_library(${name} STATIC EXCLUDE_FROM_ALL ${sources} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/generated")
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
endfunction()

# Texts that libraries of several programs use (the core's, the services'): a text source whose
# identifiers every program's table gives the same values, as the interface library `name` that makes
# their header ("<folder of SOURCE>/<name of SOURCE>_texts.h"). Libraries fetch only such texts, never a program's
# own: every table lists the shared sources first, in the order they are declared, then the program's.
# So all are declared before the first table; one declared later is a configure error.
function(orvelin_shared_texts name)
  cmake_parse_arguments(ARG "" "SOURCE" "" ${ARGN})
  get_property(tables GLOBAL PROPERTY ORVELIN_MESSAGE_TABLES)
  if(tables)
    message(FATAL_ERROR "shared texts ${name} are declared after the message tables ${tables}, which lack them")
  endif()
  get_property(shared GLOBAL PROPERTY ORVELIN_SHARED_TEXTS)
  set(source "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SOURCE}")
  get_filename_component(base "${source}" NAME_WE)
  get_filename_component(source_dir "${source}" DIRECTORY)
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${source_dir}")
  set(header "${PROJECT_BINARY_DIR}/generated/${rel}/${base}_texts.h")
  # The identifiers of this source follow those of the sources before it.
  add_custom_command(
    OUTPUT "${header}"
    COMMAND ${Python3_EXECUTABLE} -S "${ORVELIN_MSGGEN}" --header "${source}=${header}" ${shared} "${source}"
    DEPENDS "${ORVELIN_MSGGEN}" ${shared} "${source}"
    COMMENT "Identifiers of the shared texts ${name}")
  add_library(${name} INTERFACE "${header}")
  target_include_directories(${name} INTERFACE "${PROJECT_BINARY_DIR}/generated" "${PROJECT_SOURCE_DIR}")
  set_property(GLOBAL APPEND PROPERTY ORVELIN_SHARED_TEXTS "${source}")
endfunction()

# Message tables of one program: the identifier header of its own text source, the built-in table
# (with the program's module name) as an object library, and the English .msg file. The shared texts
# (orvelin_shared_texts) always come first, so every program gives them the same identifiers.
function(orvelin_message_table name)
  cmake_parse_arguments(ARG "" "COUNT;MSG;SOURCE;MODULE" "" ${ARGN})
  set(out "${PROJECT_BINARY_DIR}/generated")
  get_filename_component(base "${ARG_SOURCE}" NAME_WE)
  get_property(shared GLOBAL PROPERTY ORVELIN_SHARED_TEXTS)
  set_property(GLOBAL APPEND PROPERTY ORVELIN_MESSAGE_TABLES ${name})
  set(source "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SOURCE}")
  get_filename_component(source_dir "${source}" DIRECTORY)
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${source_dir}")
  set(header "${out}/${rel}/${base}_texts.h")
  set(cpp "${out}/${rel}/${name}_table.cpp")
  set(msg "${out}/${rel}/msg/${ARG_MSG}")
  add_custom_command(
    OUTPUT "${cpp}" "${msg}" "${header}"
    COMMAND ${Python3_EXECUTABLE} -S "${ORVELIN_MSGGEN}" --count ${ARG_COUNT}
            --header "${source}=${header}" --table-cpp "${cpp}" --msg "${msg}"
            --msg-name "${ARG_MSG}" --module-name "${ARG_MODULE}" ${shared} "${source}"
    DEPENDS "${ORVELIN_MSGGEN}" ${shared} "${source}"
    COMMENT "Message table of ${name}")
  add_library(${name} OBJECT "${cpp}" "${header}")
  target_include_directories(${name} PUBLIC "${out}" "${PROJECT_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES MSG_FILE "${msg}" TEXT_SOURCES "${shared};${source}"
                        TEXT_COUNT ${ARG_COUNT})
endfunction()

# A resource module (zip archive) built from a program's message table (target of
# orvelin_message_table): its English .msg file at the root, one translated .msg per
# TRANSLATIONS item "locale=file.texts" in the locale's folder, and the FILES items "name=path".
# Relative paths are taken from the current source folder.
function(orvelin_resource_module name)
  cmake_parse_arguments(ARG "" "OUTPUT;TABLE" "TRANSLATIONS;FILES" ${ARGN})
  get_target_property(msg ${ARG_TABLE} MSG_FILE)
  get_target_property(sources ${ARG_TABLE} TEXT_SOURCES)
  get_target_property(count ${ARG_TABLE} TEXT_COUNT)
  get_filename_component(msg_name "${msg}" NAME)
  set(entries "${msg_name}=${msg}")
  set(inputs "${msg}")
  foreach(item IN LISTS ARG_TRANSLATIONS)
    string(REPLACE "=" ";" parts "${item}")
    list(GET parts 0 locale)
    list(GET parts 1 texts)
    get_filename_component(texts "${texts}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set(translated "${CMAKE_CURRENT_BINARY_DIR}/${name}/${locale}/${msg_name}")
    add_custom_command(
      OUTPUT "${translated}"
      COMMAND ${Python3_EXECUTABLE} -S "${ORVELIN_MSGGEN}" --count ${count} --translation "${texts}=${translated}"
              ${sources}
      DEPENDS "${ORVELIN_MSGGEN}" "${texts}" ${sources}
      COMMENT "Message table ${locale}/${msg_name} of ${name}")
    list(APPEND entries "${locale}/${msg_name}=${translated}")
    list(APPEND inputs "${translated}")
  endforeach()
  foreach(item IN LISTS ARG_FILES)
    string(REPLACE "=" ";" parts "${item}")
    list(GET parts 0 entry)
    list(GET parts 1 path)
    get_filename_component(path "${path}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND entries "${entry}=${path}")
    list(APPEND inputs "${path}")
  endforeach()
  add_custom_command(
    OUTPUT "${ARG_OUTPUT}"
    COMMAND ${Python3_EXECUTABLE} -S "${PROJECT_SOURCE_DIR}/tools/resmod.py" "${ARG_OUTPUT}" ${entries}
    DEPENDS "${PROJECT_SOURCE_DIR}/tools/resmod.py" ${inputs}
    COMMENT "Resource module ${ARG_OUTPUT}")
  add_custom_target(${name} ALL DEPENDS "${ARG_OUTPUT}")
  set_target_properties(${name} PROPERTIES MODULE_FILE "${ARG_OUTPUT}")
endfunction()

# A program: an executable made of the parts it is declared with. A new program is declared
#
#   orvelin_program(NAME Onramp SOURCES main.cpp TEXTS onramp_texts MODULE onramp_module TRACE
#                   DEPENDS core_registry)
#
# and its `main` first calls `Common::SetUpProgram()` (core/common/program.h), which installs them.
#   TEXTS   its message table (orvelin_message_table): the built-in English texts and the module name
#           of its errors.
#   MODULE  its resource module (orvelin_resource_module), built with it: the program loads the texts
#           of its interface language from the module beside the executable at the first lookup.
#           Without, the built-in texts serve.
#   TRACE   assertions are also sent as trace events.
#   EXCLUDE_FROM_ALL  built only when something needs it (a test's helper program).
#   BUNDLE  built as the application bundle NAME.app: the executable in Contents/MacOS, INFO_PLIST
#           (its @VARIABLES@ filled in) as Contents/Info.plist, and the resource module as
#           Contents/Resources/NAME.dat.
# Every program has the guarded close and fclose of core/linex.
function(orvelin_program)
  cmake_parse_arguments(ARG "TRACE;EXCLUDE_FROM_ALL;BUNDLE" "NAME;TEXTS;MODULE;INFO_PLIST" "SOURCES;DEPENDS" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_TEXTS OR NOT ARG_SOURCES)
    message(FATAL_ERROR "orvelin_program needs NAME, SOURCES and TEXTS")
  endif()
  set(name ${ARG_NAME})
  set(includes "")
  set(loader "nullptr")
  set(libraries ${ARG_TEXTS} core_guarded_close core_common)
  if(ARG_MODULE)
    set(includes "#include \"core/common/resources/message_loader.h\"\n")
    set(loader "&LoadTextsOnFirstLookup")
    list(APPEND libraries core_resources)
  endif()
  if(ARG_TRACE)
    set(trace "true")
  else()
    set(trace "false")
  endif()
  set(parts "${CMAKE_CURRENT_BINARY_DIR}/${name}_program.cpp")
  file(CONFIGURE OUTPUT "${parts}" @ONLY CONTENT
"// Made by orvelin_program (cmake/Orvelin.cmake) from the declaration of @name@.
#include \"core/common/program.h\"
@includes@
const Common::ProgramParts Common::ThisProgram = {@loader@, @trace@};
")
  set(exclude)
  if(ARG_EXCLUDE_FROM_ALL)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  add_executable(${name} ${exclude} ${ARG_SOURCES} "${parts}")
  target_link_libraries(${name} PRIVATE ${libraries} ${ARG_DEPENDS})
  if(ARG_MODULE)
    add_dependencies(${name} ${ARG_MODULE})
  endif()
  if(ARG_BUNDLE)
    set(contents "${CMAKE_CURRENT_BINARY_DIR}/${name}.app/Contents")
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${contents}/MacOS")
    if(ARG_INFO_PLIST)
      configure_file("${ARG_INFO_PLIST}" "${contents}/Info.plist" @ONLY)
    endif()
    if(ARG_MODULE)
      get_target_property(module_file ${ARG_MODULE} MODULE_FILE)
      add_custom_command(OUTPUT "${contents}/Resources/${name}.dat"
                         COMMAND ${CMAKE_COMMAND} -E copy "${module_file}" "${contents}/Resources/${name}.dat"
                         DEPENDS "${module_file}" ${ARG_MODULE})
      add_custom_target(${name}_resources DEPENDS "${contents}/Resources/${name}.dat")
      add_dependencies(${name} ${name}_resources)
    endif()
  endif()
endfunction()

# The names among ARGN whose flag (ARG_<name>, from cmake_parse_arguments) is set, as a list in `out`
# to pass on.
macro(orvelin_set_flags out)
  set(${out})
  foreach(flag IN ITEMS ${ARGN})
    if(ARG_${flag})
      list(APPEND ${out} ${flag})
    endif()
  endforeach()
endmacro()

# A GoogleTest executable registered with CTest under the given labels, a program (orvelin_program:
# TEXTS, MODULE, TRACE, BUNDLE) whose shared `main` (tests/support/test_main.cpp) sets it up and runs the
# tests. TIMEOUT (seconds) bounds each test, for tests that guard against hangs.
function(orvelin_test name)
  cmake_parse_arguments(ARG "TRACE;BUNDLE" "TIMEOUT;TEXTS;MODULE" "LABELS;DEPENDS;SOURCES" ${ARGN})
  orvelin_set_flags(options TRACE BUNDLE)
  orvelin_program(NAME ${name} SOURCES ${ARG_SOURCES} TEXTS ${ARG_TEXTS} MODULE ${ARG_MODULE} ${options}
                  DEPENDS ${ARG_DEPENDS} test_main GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    "ORVELIN_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}\"" "ORVELIN_BINARY_DIR=\"${PROJECT_BINARY_DIR}\"")
  # Discovered tests take one label value only (lists are split on the way), so several labels are
  # joined into one; `ctest -L uri` matches it as a regular expression.
  list(JOIN ARG_LABELS "," labels)
  set(properties LABELS "${labels}")
  if(ARG_TIMEOUT)
    list(APPEND properties TIMEOUT ${ARG_TIMEOUT})
  endif()
  gtest_discover_tests(${name} PROPERTIES ${properties} DISCOVERY_TIMEOUT 60)
endfunction()

# All test sources of one folder of tests/ as one executable (orvelin_test). SANITIZE names the
# sanitizer builds (address, thread) that run these tests too; a sanitizer build has only such tests.
function(orvelin_test_folder folder)
  cmake_parse_arguments(ARG "TRACE;BUNDLE" "TIMEOUT;TEXTS;MODULE" "LABELS;DEPENDS;SANITIZE" ${ARGN})
  if(ORVELIN_SANITIZE AND NOT ORVELIN_SANITIZE IN_LIST ARG_SANITIZE)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp")
  if(NOT sources)
    return()
  endif()
  string(REPLACE "/" "_" name "test_${folder}")
  orvelin_set_flags(options TRACE BUNDLE)
  orvelin_test(${name} LABELS ${ARG_LABELS} DEPENDS ${ARG_DEPENDS} SOURCES ${sources} TIMEOUT ${ARG_TIMEOUT}
               TEXTS ${ARG_TEXTS} MODULE ${ARG_MODULE} ${options})
endfunction()
