// The URL library is compiled into the program from this one file.
#include <boost/url/src.hpp>
