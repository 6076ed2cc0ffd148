# Compiled-in resources of the program: our artwork (SVG), the legal text and
# the ten resource fonts. The fonts are Open Sans files from Debian's
# fonts-open-sans, copied into the build tree (they are not part of the
# repository); the legal text carries their licence.
set(QV_RES_DIR ${CMAKE_SOURCE_DIR}/resources)
set(QV_RES_BIN ${CMAKE_BINARY_DIR}/resources)
set(QV_OPEN_SANS_DIR "/usr/share/fonts/truetype/open-sans" CACHE PATH
    "Directory of the Open Sans TrueType files (Debian: fonts-open-sans)")

# alias -> file; the code names the aliases, the families are mapped onto
# these files at start-up.
set(qv_fonts
  font-black OpenSans-ExtraBold.ttf
  font-bold OpenSans-Bold.ttf
  font-oblique OpenSans-Italic.ttf
  font-oblique-black OpenSans-ExtraBoldItalic.ttf
  font-oblique-bold OpenSans-BoldItalic.ttf
  font-oblique-semibold OpenSans-SemiboldItalic.ttf
  font-oblique-ultrabold OpenSans-ExtraBoldItalic.ttf
  font-semibold OpenSans-Semibold.ttf
  font-ultrabold OpenSans-ExtraBold.ttf
  font-myriad OpenSans-Regular.ttf)

set(font_entries "")
list(LENGTH qv_fonts n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET qv_fonts ${i} alias)
  list(GET qv_fonts ${j} file)
  if(NOT EXISTS ${QV_OPEN_SANS_DIR}/${file})
    message(FATAL_ERROR "${QV_OPEN_SANS_DIR}/${file} not found: install fonts-open-sans")
  endif()
  configure_file(${QV_OPEN_SANS_DIR}/${file} ${QV_RES_BIN}/fonts/${file} COPYONLY)
  string(APPEND font_entries "  <file alias=\"${alias}\">fonts/${file}</file>\n")
endforeach()
file(WRITE ${QV_RES_BIN}/fonts.qrc.in
  "<!DOCTYPE RCC><RCC version=\"1.0\">\n <qresource prefix=\"/zelStylesheet\">\n${font_entries} </qresource>\n</RCC>\n")
configure_file(${QV_RES_BIN}/fonts.qrc.in ${QV_RES_BIN}/fonts.qrc COPYONLY)

# Legal text with the Apache licence of the fonts.
set(QV_APPLICATION_NAME "kestrovane Quorvel")
set(QV_APACHE_LICENSE_FILE "/usr/share/common-licenses/Apache-2.0" CACHE FILEPATH "Text of the Apache License 2.0")
if(EXISTS ${QV_APACHE_LICENSE_FILE})
  file(READ ${QV_APACHE_LICENSE_FILE} QV_APACHE_LICENSE)
else()
  set(QV_APACHE_LICENSE "Apache License, Version 2.0: https://www.apache.org/licenses/LICENSE-2.0")
endif()
string(REPLACE "&" "&amp;" QV_APACHE_LICENSE "${QV_APACHE_LICENSE}")
string(REPLACE "<" "&lt;" QV_APACHE_LICENSE "${QV_APACHE_LICENSE}")
string(REPLACE ">" "&gt;" QV_APACHE_LICENSE "${QV_APACHE_LICENSE}")
configure_file(${QV_RES_DIR}/legal/legal-notices.html ${QV_RES_BIN}/legal/legal-notices.html @ONLY)
file(WRITE ${QV_RES_BIN}/legal.qrc.in
  "<!DOCTYPE RCC><RCC version=\"1.0\">\n <qresource prefix=\"/legal\">\n  <file alias=\"legal-notices\">legal/legal-notices.html</file>\n </qresource>\n</RCC>\n")
configure_file(${QV_RES_BIN}/legal.qrc.in ${QV_RES_BIN}/legal.qrc COPYONLY)

target_sources(qv_shell PRIVATE
  ${QV_RES_DIR}/icons.qrc
  ${QV_RES_DIR}/splashscreen.qrc
  ${QV_RES_DIR}/zelStylesheet.qrc
  ${QV_RES_BIN}/fonts.qrc
  ${QV_RES_BIN}/legal.qrc)
