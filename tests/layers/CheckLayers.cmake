# Fails when an include runs against the direction of the layers (see DESIGN.md): each rule names
# a folder and the folders its sources may not include from. An include written relative to the
# file ("../mainwindow/X.h") counts as the folder it reaches.
#   cmake -DSOURCE_DIR=<tree> -P CheckLayers.cmake
set(rules
  "resources:protocol/,formats/,state/,kit/,links/,pages/,mainwindow/,cli/,gateway/,sim/,Q"
  "protocol:resources/,kit/,links/,formats/,state/,pages/,mainwindow/,cli/,gateway/,sim/,Q"
  "formats:resources/,kit/,links/,state/,pages/,mainwindow/,cli/,gateway/,sim/,Q"
  "state:resources/,formats/,kit/,links/,pages/,mainwindow/,cli/,gateway/,sim/,Q"
  "links:resources/,formats/,state/,kit/qt/,kit/virtual/,pages/,mainwindow/,cli/,gateway/,sim/"
  "kit:protocol/,formats/,state/,links/,pages/,mainwindow/,cli/,gateway/,sim/"
  "kit/virtual:kit/qt/,Q"
  "pages:mainwindow/,cli/,gateway/,sim/,kit/qt/,kit/virtual/,Q"
  "mainwindow:cli/,gateway/,sim/,kit/qt/,kit/virtual/,Q"
  "cli:resources/,pages/,mainwindow/,kit/,gateway/,sim/,state/,Q"
  "gateway:resources/,pages/,mainwindow/,kit/,cli/,state/,sim/"
  "sim:resources/,formats/,pages/,mainwindow/,kit/,cli/,gateway/,state/,Q")
set(failures "")
foreach(rule IN LISTS rules)
  string(REPLACE ":" ";" parts "${rule}")
  list(GET parts 0 folder)
  list(GET parts 1 banned)
  string(REPLACE "," ";" banned "${banned}")
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*" "\\1" target "${line}")
      # What a relative include reaches, as a path from the top of the tree.
      set(reached "${target}")
      if(target MATCHES "^\\.\\./")
        get_filename_component(dir "${source}" DIRECTORY)
        get_filename_component(abs "${dir}/${target}" ABSOLUTE)
        file(RELATIVE_PATH reached "${SOURCE_DIR}" "${abs}")
      endif()
      foreach(prefix IN LISTS banned)
        # "Q" stands for any Qt header (QWidget, QtCore/...).
        if(prefix STREQUAL "Q")
          set(hit FALSE)
          if(target MATCHES "^Q[A-Za-z]+(/|$)" AND NOT target MATCHES "\\.h$")
            set(hit TRUE)
          endif()
        else()
          string(FIND "${reached}" "${prefix}" at)
          set(hit FALSE)
          if(at EQUAL 0)
            set(hit TRUE)
          endif()
        endif()
        if(hit)
          file(RELATIVE_PATH rel "${SOURCE_DIR}" "${source}")
          string(APPEND failures "  ${rel} includes ${target} (${folder}/ may not use ${prefix})\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "includes against the layers:\n${failures}")
endif()
message(STATUS "every include follows the layers")
