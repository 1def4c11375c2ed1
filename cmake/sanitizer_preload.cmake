# TBHEX_SANITIZER_PRELOAD: in a sanitizer build, the runtimes that a program
# not built with the sanitizers (the Python interpreter) must preload before
# it can load the instrumented library; empty otherwise.
set(TBHEX_SANITIZER_PRELOAD "")
if(TBHEX_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
    OUTPUT_VARIABLE _tbhex_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
    OUTPUT_VARIABLE _tbhex_ubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(TBHEX_SANITIZER_PRELOAD "${_tbhex_asan}:${_tbhex_ubsan}")
endif()
