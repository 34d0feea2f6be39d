# Build settings that the program carries but nobody should find as literals in the code:
# the scrambler's key and the default password of a new configuration file.

set(PRJTRAY_SCRAMBLE_KEY "DXNPLJO O73H055VUY7AO1SJ860A4KMJCP9KCQ6DTRN8TMB5U1WHHLIB34GIFS2WVXEZAMEC239QLZ10IFNYBGFE24DGKR"
  CACHE STRING "Key of the password scrambler: 94 characters, 67 upper-case letters, 26 digits, one blank")
set(PRJTRAY_DEFAULT_PASSWORD "trocar" CACHE STRING
  "Default password written (scrambled) into a new prjTray.ini: six characters")
mark_as_advanced(PRJTRAY_DEFAULT_PASSWORD)

string(LENGTH "${PRJTRAY_SCRAMBLE_KEY}" _len)
string(REGEX MATCHALL "[A-Z]" _letters "${PRJTRAY_SCRAMBLE_KEY}")
string(REGEX MATCHALL "[0-9]" _digits "${PRJTRAY_SCRAMBLE_KEY}")
string(REGEX MATCHALL " " _blanks "${PRJTRAY_SCRAMBLE_KEY}")
list(LENGTH _letters _nletters)
list(LENGTH _digits _ndigits)
list(LENGTH _blanks _nblanks)
if(NOT _len EQUAL 94 OR NOT _nletters EQUAL 67 OR NOT _ndigits EQUAL 26 OR NOT _nblanks EQUAL 1)
  message(FATAL_ERROR "PRJTRAY_SCRAMBLE_KEY must have 94 characters: 67 upper-case letters, "
                      "26 digits and one blank (it has ${_len}: ${_nletters}, ${_ndigits}, ${_nblanks})")
endif()

string(LENGTH "${PRJTRAY_DEFAULT_PASSWORD}" _len)
if(NOT _len EQUAL 6)
  message(FATAL_ERROR "PRJTRAY_DEFAULT_PASSWORD must have exactly six characters")
endif()
if(PRJTRAY_DEFAULT_PASSWORD MATCHES "[\"\\\\]")
  message(FATAL_ERROR "PRJTRAY_DEFAULT_PASSWORD may not hold a quote or a backslash")
endif()
