// The sink writes to the console: the one file that may.
#include <iostream>
void sink(const char* text) { std::cout << text; }
