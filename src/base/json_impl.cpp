// The JSON library is compiled into the program from this one file.
#include <boost/json/src.hpp>
