# The live side's parts without sockets.
add_executable(meta_live_unit_test live_unit_test.cpp)
target_link_libraries(meta_live_unit_test PRIVATE tessarin_meta_live GTest::gtest_main)
gtest_discover_tests(meta_live_unit_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60)

# The live side with real programs on 127.0.0.1: tessarin-meta, tessarind,
# tessarin-bot and tessarin-watch, and WebSocket clients for the browsers.
if(TARGET tessarind AND TARGET tessarin-bot AND TARGET tessarin-watch)
  find_package(Boost 1.74 REQUIRED)
  add_executable(meta_live_test live_test.cpp meta_harness.cpp)
  target_link_libraries(meta_live_test PRIVATE tessarin_meta_core tessarin_client tessarin_testkit Boost::boost
                        GTest::gtest_main)
  target_compile_definitions(meta_live_test PRIVATE
    TESSARIN_META_PATH="$<TARGET_FILE:tessarin-meta>"
    TESSARIND_PATH="$<TARGET_FILE:tessarind>"
    TESSARIN_BOT_PATH="$<TARGET_FILE:tessarin-bot>"
    TESSARIN_WATCH_PATH="$<TARGET_FILE:tessarin-watch>")
  add_dependencies(meta_live_test tessarin-meta tessarind tessarin-bot tessarin-watch)
  # The metaserver again, from the same objects but for its computer
  # opponent's idle time, which is 4 s here (longer than the 3-2-1 before it
  # sits down) instead of two minutes: the rule is seen in seconds, and the
  # program that is installed stays as it is.
  set(TESSARIN_TEST_BOT_IDLE_MS 4000)
  add_executable(tessarin-meta-quickidle
    $<TARGET_OBJECTS:tessarin-meta>
    $<FILTER:$<TARGET_OBJECTS:tessarin_meta_live>,EXCLUDE,/browser_bot\\.cpp\\.o$>
    ${PROJECT_SOURCE_DIR}/meta/browser_bot.cpp)
  target_compile_definitions(tessarin-meta-quickidle PRIVATE TESSARIN_BOT_IDLE_MS=${TESSARIN_TEST_BOT_IDLE_MS})
  target_link_libraries(tessarin-meta-quickidle PRIVATE tessarin_meta_core Boost::boost Threads::Threads)
  target_compile_definitions(meta_live_test PRIVATE
    TESSARIN_META_QUICKIDLE_PATH="$<TARGET_FILE:tessarin-meta-quickidle>"
    TESSARIN_TEST_BOT_IDLE_MS=${TESSARIN_TEST_BOT_IDLE_MS})
  add_dependencies(meta_live_test tessarin-meta-quickidle)
  gtest_discover_tests(meta_live_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 180)
endif()

# The watch and play pages in headless Chromium (label browser: not under the
# sanitizers or valgrind); skipped when Chromium or python3-websocket is missing.
# The longest carry a COST: a fresh build folder has no timings yet, and
# ctest starts the costliest first, so that they do not trail a two-core run.
# One Chromium at a time (RESOURCE_LOCK chromium): the suites run more
# side by side than there are cores, and two browsers at once on two cores
# starve the pages' timed steps.
find_program(TESSARIN_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(TESSARIN_SYSTEM_PYTHON3 AND TARGET tessarind AND TARGET tessarin-bot)
  add_test(NAME MetaBrowser.WatchAndPlayPagesInChromium
           COMMAND ${TESSARIN_SYSTEM_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/live_browser_test.py
                   $<TARGET_FILE:tessarin-meta> $<TARGET_FILE:tessarind> $<TARGET_FILE:tessarin-bot>)
  set_tests_properties(MetaBrowser.WatchAndPlayPagesInChromium PROPERTIES
                       LABELS browser TIMEOUT 180 SKIP_RETURN_CODE 77 RESOURCE_LOCK chromium)
endif()

# The pages as a newcomer on a phone meets them: touch only, results held,
# connection trouble told (screenshots into the build folder).
if(TESSARIN_SYSTEM_PYTHON3 AND TARGET tessarind AND TARGET tessarin-bot)
  add_test(NAME MetaBrowser.PagesOnAPhoneAndAComputer
           COMMAND ${TESSARIN_SYSTEM_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/front_browser_test.py
                   $<TARGET_FILE:tessarin-meta> $<TARGET_FILE:tessarind> $<TARGET_FILE:tessarin-bot> ${CMAKE_BINARY_DIR})
  set_tests_properties(MetaBrowser.PagesOnAPhoneAndAComputer PROPERTIES
                       LABELS browser TIMEOUT 300 SKIP_RETURN_CODE 77 COST 40 RESOURCE_LOCK chromium)
endif()

# A player waiting alone is told when a person sits down: title and banner.
if(TESSARIN_SYSTEM_PYTHON3 AND TARGET tessarind AND TARGET tessarin-bot)
  add_test(NAME MetaBrowser.WaitingPlayerIsToldWhenSomeoneSitsDown
           COMMAND ${TESSARIN_SYSTEM_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/arrival_browser_test.py
                   $<TARGET_FILE:tessarin-meta> $<TARGET_FILE:tessarind> $<TARGET_FILE:tessarin-bot>)
  set_tests_properties(MetaBrowser.WaitingPlayerIsToldWhenSomeoneSitsDown PROPERTIES
                       LABELS browser TIMEOUT 120 SKIP_RETURN_CODE 77 RESOURCE_LOCK chromium)
endif()

# A newcomer's first minutes, one case per test: Play now against a waiting
# bot, a whole game against the computer by touch, a seat freed in a decided
# game, the metaserver restarted mid-game (screenshots into the build folder).
if(TESSARIN_SYSTEM_PYTHON3 AND TARGET tessarind AND TARGET tessarin-bot)
  foreach(pair PlayNowSeatsAgainstAWaitingBot:playnow TouchGameAgainstTheComputer:computer
               DecidedSeatSaysNoLoss:decided SeatedAgainAfterMetaserverRestart:restart)
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 name)
    list(GET pair 1 case)
    add_test(NAME MetaNewcomer.${name}
             COMMAND ${TESSARIN_SYSTEM_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/newcomer_browser_test.py
                     $<TARGET_FILE:tessarin-meta> $<TARGET_FILE:tessarind> $<TARGET_FILE:tessarin-bot> ${CMAKE_BINARY_DIR}
                     --case ${case})
    set_tests_properties(MetaNewcomer.${name} PROPERTIES LABELS browser TIMEOUT 300 SKIP_RETURN_CODE 77 COST 20 RESOURCE_LOCK chromium)
  endforeach()
endif()
