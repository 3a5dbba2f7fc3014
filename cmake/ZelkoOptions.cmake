# Compile settings shared by every target of the project.
add_library(zelko_options INTERFACE)
target_compile_options(zelko_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                               -Wno-missing-field-initializers)
if(ZELKO_WERROR)
  target_compile_options(zelko_options INTERFACE -Werror)
endif()
target_compile_definitions(zelko_options INTERFACE QT_NO_CAST_FROM_ASCII QT_NO_URL_CAST_FROM_STRING
                                                   QT_NO_CAST_TO_ASCII QT_NO_KEYWORDS)
if(ZELKO_SANITIZE)
  target_compile_options(zelko_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                 -fno-sanitize-recover=undefined)
  target_link_options(zelko_options INTERFACE -fsanitize=address,undefined)
  # GCC's flow analysis reports false "may be used uninitialized" under the sanitizers' extra
  # code (seen on std::variant<QString, …> temporaries); the plain build keeps the warning.
  target_compile_options(zelko_options INTERFACE -Wno-maybe-uninitialized)
endif()
