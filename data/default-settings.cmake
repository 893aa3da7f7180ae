# Writes the first-start settings file into the program folder, only when there is
# none: a new user's first start opens the demo setup. An existing burnmate.ini
# (the user's settings) is never touched.
if(NOT EXISTS "${SETTINGS}")
  file(WRITE "${SETTINGS}" "[Burnmate]\nConfigurationFile=demo.crv\n")
endif()
