# Native driver stand-ins compiled into libtremlets.so.
list(APPEND TREMLETS_DRIVER_SOURCES
  DriverFamilies.cpp
  DriverJobs.cpp)
