// Boost.URL for the Windows build, compiled from its own source header
// (Debian ships the compiled library for Linux only).
#include <boost/url/src.hpp>
