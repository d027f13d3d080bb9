# Writes the page into a C++ source as one raw string: cmake -DIN=page.html -DOUT=x.cpp -P embed.cmake
file(READ "${IN}" page)
string(FIND "${page}" ")kjpage\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw-string delimiter")
endif()
file(WRITE "${OUT}.tmp" "// Made from ${IN} by embed.cmake; edit the page, not this file.\nextern const char kKjWebPage[];\nconst char kKjWebPage[] = R\"kjpage(${page})kjpage\";\n")
file(RENAME "${OUT}.tmp" "${OUT}")
