# Writes the extension for each browser family from the one source: the shared manifest with the few
# members each family wants, and the background script. Run by the build:
#   cmake -DSOURCE_DIR=<this folder> -DIDENTITY=<extension_identity.h> -DOUTPUT_DIR=<out> -P generate.cmake
# Out: <out>/chromium/ and <out>/firefox/ (unpacked), and <out>/morvane-firefox.xpi.

file(READ ${SOURCE_DIR}/manifest.json base)
file(STRINGS ${IDENTITY} lines REGEX "inline constexpr const char\\* (chromiumExtensionKey|firefoxExtensionID) = ")
foreach(line IN LISTS lines)
  string(REGEX MATCH "([A-Za-z]+) = \"([^\"]*)\"" found "${line}")
  set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
if(NOT chromiumExtensionKey OR NOT firefoxExtensionID)
  message(FATAL_ERROR "the extension's key or Firefox id is missing from ${IDENTITY}")
endif()

# Chromium and its family: a service worker, and the key that fixes the extension's id.
set(m "${base}")
string(JSON m SET "${m}" key "\"${chromiumExtensionKey}\"")
string(JSON m SET "${m}" background "{\"service_worker\": \"background.js\"}")
string(JSON m SET "${m}" minimum_chrome_version "\"116\"")
file(WRITE ${OUTPUT_DIR}/chromium/manifest.json "${m}\n")
configure_file(${SOURCE_DIR}/background.js ${OUTPUT_DIR}/chromium/background.js COPYONLY)

# Firefox: a background script (it has no service workers for extensions) and the id it takes from the
# manifest. No data leaves the machine: the tab list goes to the application on the same computer.
set(m "${base}")
string(JSON m SET "${m}" background "{\"scripts\": [\"background.js\"]}")
string(JSON m SET "${m}" browser_specific_settings
  "{\"gecko\": {\"id\": \"${firefoxExtensionID}\", \"strict_min_version\": \"128.0\", \"data_collection_permissions\": {\"required\": [\"none\"]}}}")
file(WRITE ${OUTPUT_DIR}/firefox/manifest.json "${m}\n")
configure_file(${SOURCE_DIR}/background.js ${OUTPUT_DIR}/firefox/background.js COPYONLY)
file(REMOVE ${OUTPUT_DIR}/morvane-firefox.xpi)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUTPUT_DIR}/morvane-firefox.xpi --format=zip manifest.json background.js
                WORKING_DIRECTORY ${OUTPUT_DIR}/firefox RESULT_VARIABLE zipped)
if(NOT zipped EQUAL 0)
  message(FATAL_ERROR "the Firefox package could not be written")
endif()
