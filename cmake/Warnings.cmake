# Warnings for our own targets; sanitizers for the whole build when asked.
add_library(zovrin_warnings INTERFACE)
target_compile_options(zovrin_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual
  $<$<BOOL:${ZOVRIN_WERROR}>:-Werror>)
add_library(zovrin::warnings ALIAS zovrin_warnings)

if(ZOVRIN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(ZOVRIN_FUZZ)
  # Coverage for the fuzzer over all of our code, with the sanitizers.
  # Undefined behaviour ends the run, so that a fuzz test cannot pass over it.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
