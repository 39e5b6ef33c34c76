#include "lib/run.hpp"

int main(int argc, char** argv) { return tessera::lib::run(argc, argv); }
