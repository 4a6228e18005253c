// Compiled only to make the precompiled headers the libraries and programs share (cmake/Morvane.cmake).
