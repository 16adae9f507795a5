# The direction of dependencies in the target link graph: a library may not link, directly or
# through another library, a library above it or beside it (see DESIGN.md). Checked when the
# build is configured, so a link that runs back up stops the configure with the path it takes.
#
#   include(tests/layers/LinkLayers.cmake)
#   hmc_check_link_layers()    # after every library is defined

# Each rule: a library, then a regular expression for what its link closure may not hold.
set(HMC_LINK_LAYER_RULES
  "hmc_protocol|^(hmc_.*|Qt6::.*)$"
  "hmc_formats|^(hmc_state|hmc_resources|hmc_kit.*|hmc_links|hmc_pages|hmc_mainwindow|hmc_cli|hmc_gateway|hmc_sim|Qt6::.*)$"
  "hmc_state|^(hmc_formats|hmc_resources|hmc_kit.*|hmc_links|hmc_pages|hmc_mainwindow|hmc_cli|hmc_gateway|hmc_sim|Qt6::.*)$"
  "hmc_resources|^(hmc_.*|Qt6::.*)$"
  "hmc_kit_virtual|^(hmc_kit_qt|hmc_links|hmc_pages|hmc_mainwindow|hmc_cli|hmc_gateway|hmc_sim|Qt6::.*)$"
  "hmc_links|^(hmc_kit_qt|hmc_kit_virtual|hmc_state|hmc_pages|hmc_mainwindow|hmc_cli|hmc_gateway|hmc_sim|Qt6::(Gui|Widgets))$"
  "hmc_pages|^(hmc_kit_qt|hmc_kit_virtual|hmc_mainwindow|hmc_cli|hmc_gateway|hmc_sim|Qt6::.*)$"
  "hmc_mainwindow|^(hmc_kit_qt|hmc_kit_virtual|hmc_cli|hmc_gateway|hmc_sim|Qt6::.*)$"
  "hmc_cli|^(hmc_state|hmc_resources|hmc_kit_qt|hmc_kit_virtual|hmc_pages|hmc_mainwindow|hmc_gateway|hmc_sim|Qt6::.*)$"
  "hmc_gateway|^(hmc_state|hmc_resources|hmc_kit_qt|hmc_kit_virtual|hmc_pages|hmc_mainwindow|hmc_cli|hmc_sim|Qt6::(Gui|Widgets))$"
  "hmc_sim|^(hmc_state|hmc_resources|hmc_kit.*|hmc_pages|hmc_mainwindow|hmc_cli|hmc_gateway|Qt6::.*)$")

# The libraries that `target` links, directly or through the project's own libraries, each
# with the chain that leads to it ("hmc_cli -> hmc_links -> hmc_kit").
function(_hmc_link_closure target out_names out_chains)
  set(names "")
  set(chains "")
  set(queue "${target}")
  set(queue_chains "${target}")
  while(queue)
    list(POP_FRONT queue t)
    list(POP_FRONT queue_chains chain)
    set(direct "")
    get_target_property(type ${t} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(libs ${t} LINK_LIBRARIES)
      if(libs)
        list(APPEND direct ${libs})
      endif()
    endif()
    get_target_property(libs ${t} INTERFACE_LINK_LIBRARIES)
    if(libs)
      list(APPEND direct ${libs})
    endif()
    foreach(lib IN LISTS direct)
      # Generator expressions and the markers CMake puts around links made in another folder.
      if(lib MATCHES "^\\$<" OR lib MATCHES "^::@")
        continue()
      endif()
      if(lib IN_LIST names)
        continue()
      endif()
      list(APPEND names ${lib})
      list(APPEND chains "${chain} -> ${lib}")
      # Only the project's own libraries are followed; Qt and the system end a chain.
      if(TARGET ${lib} AND lib MATCHES "^hmc_")
        list(APPEND queue ${lib})
        list(APPEND queue_chains "${chain} -> ${lib}")
      endif()
    endforeach()
  endwhile()
  set(${out_names} "${names}" PARENT_SCOPE)
  set(${out_chains} "${chains}" PARENT_SCOPE)
endfunction()

function(hmc_check_link_layers)
  set(failures "")
  foreach(rule IN LISTS HMC_LINK_LAYER_RULES)
    string(FIND "${rule}" "|" bar)
    string(SUBSTRING "${rule}" 0 ${bar} library)
    math(EXPR from "${bar} + 1")
    string(SUBSTRING "${rule}" ${from} -1 banned)
    if(NOT TARGET ${library})
      continue()  # not built in this configuration (no GUI, no gateway yet)
    endif()
    _hmc_link_closure(${library} names chains)
    foreach(chain IN LISTS chains)
      string(REGEX REPLACE "^.* -> " "" linked "${chain}")
      if(linked MATCHES "${banned}")
        string(APPEND failures "  ${library} links ${linked}: ${chain}\n")
      endif()
    endforeach()
  endforeach()
  if(failures)
    message(FATAL_ERROR "links against the layers (see DESIGN.md):\n${failures}")
  endif()
  message(STATUS "every library link follows the layers")
endfunction()
