# Runs the host's publisher kit for a cross build, or says why the demo source is missing.
if(NOT EXISTS "${KIT}")
  message(NOTICE "demo-source not built: no host publisher kit at ${KIT} (build the linux preset first)")
  return()
endif()
execute_process(COMMAND "${KIT}" build --repo "${REPO}" --out "${OUT}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "publisher kit failed (${result})")
endif()
