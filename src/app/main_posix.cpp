/*
 * Passes the arguments, without the program name, on to runMain.
 */
#include "app/startup.hpp"

int main(int argc, char** argv) { return quillmere::runMain(std::vector<std::string>(argv + 1, argv + argc)); }
