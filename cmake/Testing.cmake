# One way to register a GoogleTest program's cases with CTest. They are listed when CTest runs,
# since the emulator (Wine) can take longer to start than the build allows; each runs on the
# offscreen platform, and under a timeout that turns a hang (a FIFO opened blocking, a quadratic
# slip, a hostile file) into a failure.
function(codavel_add_gtest target)
  # The sanitizers slow each process and its start several times: a case that starts the tool
  # 300 times took 57 of its 60 seconds there.
  set(timeout 60)
  if(CODAVEL_SANITIZE)
    set(timeout 240)
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen TIMEOUT ${timeout})
endfunction()
